// Holding a file for a save or a load on Linux: locks, leases and giving way
// to other programs.
//
// The lock (flock) keeps Quorvanes apart: a save's is exclusive, a load's
// shared; it belongs to the open file description, so another descriptor of
// the same program opened or closed meanwhile leaves it, and it goes when
// the program ends, however it ends. flock works on a descriptor open only
// for reading, which a read lease needs.
//
// The lease tells of other programs: the kernel holds another program's
// open of the file until the lease's holder lets go (at most
// fs.lease-break-time), refuses it at once if it does not wait, and tells the
// holder with SIGIO. A save that replaces the file takes a read lease, which
// readers leave alone and a writer breaks, and gives way: it lets the writer
// in at once and stops, refused as in use, before its new file takes the
// name (the writer writes the file that keeps the name). A write in place
// and a load keep the lease until they end.
//
// The signal's handler lets a lease that gives way go at once, on a thread
// of its own (Listener) that is never held in a flush; the save learns of
// it at its next step, and also asks the kernel between its steps and between parts of its writes
// (F_GETLEASE answers the type the lease is being broken to), which serves
// where the signal is blocked or handled by someone else.

#include "core/PosixFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace filesys::posix {
namespace {

// The leases held: a save's and a load's at most, on the program's one
// thread; a few more for safety.
struct TLeaseSlot {
    std::atomic<int> Fd{-1};
    std::atomic<int> Type{F_UNLCK};
    std::atomic<bool> GivesWay{false};
    std::atomic<bool> Gave{false};
    int Watch = -1;  // an inotify descriptor that tells of writes to the file (the saving thread's only)
};
constexpr int kSlots = 4;
TLeaseSlot Slots[kSlots];

// Lets a lease that gives way go as soon as the kernel breaks it (it answers
// another type than the one taken, or none: broken and gone). Safe in a
// signal handler: atomics and fcntl only.
void LetGoIfBroken(TLeaseSlot &slot)
{
    const int fd = slot.Fd.load();
    if (fd < 0 || !slot.GivesWay.load() || slot.Gave.load())
        return;
    if (::fcntl(fd, F_GETLEASE) == slot.Type.load())
        return;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    slot.Gave.store(true);
}

void OnLeaseBreak(int)
{
    const int saved = errno;
    for (TLeaseSlot &slot : Slots)
        LetGoIfBroken(slot);
    errno = saved;
}

// Whether the lease's signal is handled here (OnLeaseBreak): where the
// program handles SIGIO itself, the save only asks the kernel.
bool HandledHere = false;

// SIGIO's default action ends the program. The lease's signal is handled
// here, unless the program handles SIGIO itself; false where it cannot be
// made safe, and no lease is taken.
bool LeaseSignalSafe()
{
    static const bool safe = [] {
        struct sigaction now {};
        if (::sigaction(SIGIO, nullptr, &now) != 0)
            return false;
        const bool free = (now.sa_flags & SA_SIGINFO) == 0 && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN);
        if (!free)
            return true;
        struct sigaction handler {};
        handler.sa_handler = OnLeaseBreak;
        handler.sa_flags = SA_RESTART;
        sigemptyset(&handler.sa_mask);
        HandledHere = ::sigaction(SIGIO, &handler, nullptr) == 0;
        return HandledHere;
    }();
    return safe;
}

// The thread that the signal of a lease that gives way is sent to: it does
// nothing but wait for signals, so that the lease is let go within moments
// of another program's open whatever the saving thread is doing (one flush
// part of a slow disk holds a thread in the kernel for seconds, where no
// signal reaches it). Its id, or 0 where it could not be started (the
// signal then goes to the process). The id comes back through a pipe, which
// the starting thread reads once: its calls are the same on every run
// however the two threads are scheduled (which the tests that stop or kill
// a save at each of its calls need), where waiting on a shared variable
// would spin a varying number of times.
pid_t Listener()
{
    static const pid_t id = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return pid_t{0};
        const TFd reading(ends[0]), writing(ends[1]);
        try {
            std::thread([told = writing.Get()] {
                const pid_t self = ::gettid();
                (void)!::write(told, &self, sizeof self);
                for (;;)
                    ::pause();
            }).detach();
        } catch (const std::system_error &) {
            return pid_t{0};
        }
        pid_t told = 0;
        while (::read(reading.Get(), &told, sizeof told) < 0 && errno == EINTR) {
        }
        return told;
    }();
    return id;
}

// Sends the lease's signal on fd to the listener: again after each
// F_SETLEASE, which makes the whole process the owner. Without it the
// signal goes to the process, and the save still asks the kernel.
void SignalTheListener(int fd)
{
    if (!HandledHere)
        return;
    const pid_t listener = Listener();
    if (listener == 0)
        return;
    f_owner_ex owner{};
    owner.type = F_OWNER_TID;
    owner.pid = listener;
    ::fcntl(fd, F_SETOWN_EX, &owner);
}

// The kernel's NFS and SMB clients give a lease only while the server has
// handed the file to this machine (an NFS delegation, an SMB oplock), and
// answer EAGAIN otherwise, which says nothing of other programs: there no
// lease is asked for. Nor do leases there see programs of other machines.
bool LeasesTellOfOtherPrograms(int fd)
{
    constexpr long kNfs = 0x6969, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kSmb = 0x517B;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    const long type = static_cast<long>(fs.f_type);
    return type != kNfs && type != kCifs && type != kSmb2 && type != kSmb;
}

// Watches the file of a lease that gives way for writes, so that a break
// by an open that did not get in can be told from one that did (LetIn).
// Without a watch (no inotify, no /proc) any break counts.
void Watch(TLeaseSlot &slot, int fd)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0)
        return;
    if (::inotify_add_watch(watch, ProcName(fd).c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        ::close(watch);
        return;
    }
    slot.Watch = watch;
}

}  // namespace

TResult THold::Take(int fd, bool exclusive, int lease, TGiving giving, const std::function<TResult()> &between)
{
    if (const TResult result = Lock(fd, exclusive))
        return result;
    const TResult result = [&] {
        if (between) {
            if (const TResult answer = between())
                return answer;
        }
        const struct stat unknown {
        };
        TWhere where = TWhere::AtItsName;
        if (const TResult answer = WhereIs(-1, std::string(), unknown, fd, where))
            return answer;
        if (where != TWhere::AtItsName)
            return Refused(kLostName);
        return Lease(lease, giving);
    }();
    // All or nothing: a lock kept while the caller waits to try again
    // would shut out the other Quorvane it waits for.
    if (result)
        Release();
    return result;
}

TResult WhereIs(int folder, const std::string &name, const struct stat &was, int fd, TWhere &where)
{
    struct stat now {};
    if (folder >= 0) {
        if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
            where = SameFile(now, was) ? TWhere::AtItsName : TWhere::NameTaken;
            return kDone;
        }
        if (errno != ENOENT)
            return RefusedNow();
    }
    if (::fstat(fd, &now) != 0)
        return RefusedNow();
    where = now.st_nlink == 0 ? TWhere::Removed : folder >= 0 ? TWhere::Moved : TWhere::AtItsName;
    return kDone;
}

// A lock refused with EWOULDBLOCK is another Quorvane's; any other failure
// means that the file system has none to give, and the file is used
// without.
TResult THold::Lock(int fd, bool exclusive)
{
    Release();
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Refused(kInUse) : kDone;
    Fd_ = fd;
    return kDone;
}

// Only the file's owner (or a holder of CAP_LEASE) gets a lease, where
// fs.leases-enable allows; without one the file is used as it is. A lease
// refused with EAGAIN is another program's open. A lease that gives way is
// known to the signal's handler before it is had, so that a break that
// follows at once is answered.
TResult THold::Lease(int type, TGiving giving)
{
    if (Fd_ < 0 || Leased_ || !LeaseSignalSafe() || !LeasesTellOfOtherPrograms(Fd_))
        return kDone;
    TLeaseSlot *held = nullptr;
    if (giving == TGiving::Way) {
        for (int slot = 0; slot < kSlots && !held; ++slot) {
            int free = -1;
            if (Slots[slot].Fd.compare_exchange_strong(free, -2)) {
                Slot_ = slot;
                held = &Slots[slot];
            }
        }
        if (!held)
            return kDone;
        held->Type.store(type);
        held->GivesWay.store(true);
        held->Gave.store(false);
        held->Fd.store(Fd_);
    }
    if (::fcntl(Fd_, F_SETLEASE, type) == 0) {
        Leased_ = true;
        if (held) {
            SignalTheListener(Fd_);
            Watch(*held, Fd_);
        }
        return kDone;
    }
    const int error = errno;
    if (held) {
        held->Fd.store(-1);
        Slot_ = -1;
    }
    return error == EAGAIN ? Refused(kInUse) : kDone;
}

namespace {

// Whether the inotify descriptor tells of a write: an open for writing
// closed, or the file written or cut. Once told, always (the events are
// read).
bool Written(TLeaseSlot &slot)
{
    alignas(inotify_event) char events[4096];
    bool written = false;
    for (;;) {
        const ssize_t n = ::read(slot.Watch, events, sizeof events);
        if (n <= 0)
            return written;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            written = written || (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Whether a lease that gives way was broken by another program that got
// in. The kernel breaks a lease for an open that does not wait too (one
// with O_NONBLOCK, which fails with EAGAIN, as truncate's and touch's do):
// where nothing was written meanwhile, the lease is taken again, which the
// kernel refuses while any program has the file open for writing, and the
// save goes on. Without a watch on the file any break counts.
bool LetIn(TLeaseSlot &slot)
{
    LetGoIfBroken(slot);
    if (slot.Fd.load() < 0 || !slot.Gave.load())
        return false;
    if (slot.Watch < 0 || Written(slot))
        return true;
    const int fd = slot.Fd.load();
    slot.Gave.store(false);
    if (::fcntl(fd, F_SETLEASE, slot.Type.load()) != 0) {
        slot.Gave.store(true);
        return true;
    }
    SignalTheListener(fd);
    // A write between the look and the lease, or a break since.
    if (Written(slot) || slot.Gave.load()) {
        LetGoIfBroken(slot);
        slot.Gave.store(true);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return true;
    }
    return false;
}

}  // namespace

bool THold::GaveWay()
{
    return Slot_ >= 0 && LetIn(Slots[Slot_]);
}

void THold::Unlease()
{
    if (!Leased_)
        return;
    bool gave = false;
    if (Slot_ >= 0) {
        TLeaseSlot &slot = Slots[Slot_];
        gave = slot.Gave.load();
        slot.Fd.store(-1);
        if (slot.Watch >= 0)
            ::close(std::exchange(slot.Watch, -1));
        Slot_ = -1;
    }
    if (!gave)
        ::fcntl(Fd_, F_SETLEASE, F_UNLCK);
    Leased_ = false;
}

void THold::Release()
{
    Unlease();
    if (Fd_ >= 0)
        ::flock(Fd_, LOCK_UN);
    Fd_ = -1;
}

void THold::Keep()
{
    Fd_ = -1;
    Leased_ = false;
}

bool AnyGaveWay()
{
    bool gave = false;
    for (TLeaseSlot &slot : Slots)
        gave = LetIn(slot) || gave;
    return gave;
}

}  // namespace filesys::posix
