// Bad input through the windows, as one table: what loads by the line rules
// without a word, and what fails with the message the user sees, with proof
// that the list is unchanged and no file is damaged.
//
// Permission checks need an ordinary user: run as root, the program copies
// itself to a scratch folder and runs again as "nobody".

#include "TestUtil.h"
#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"

#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace uitest;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Names one row of the table; badInput switches on it to build the situation and set the list,
// message and file content expected afterwards.
enum class TCase {
    EmptyFile,
    BinaryFile,
    NulFirst,
    EndlessDevice,
    FifoWithoutWriter,
    QuotedName,
    Missing,
    Folder,
    MissingParent,
    Unreadable,
    MissingQuotedName,
    SaveIntoClosedFolder,
    SaveOverReadOnly,
    SaveIntoMissingFolder,
    SaveToFolder,
    SaveToFifoWithoutReader,
    SaveOutOfRoom,
};

// Reads the bytes as UTF-8 with their stated length, so non-ASCII file names reach the dialog
// whole.
QString Q(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// Lets QTest::addColumn<TCase> and QFETCH carry the enum through the data table.
Q_DECLARE_METATYPE(TCase)

class BadInputTest : public QObject {
    Q_OBJECT

    // Confirms a folder's name in the dialog: the dialog shows that folder and
    // stays open, as file dialogs do; the user then cancels.
    static bool DialogOpensFolder(QToolButton *button, const QString &folder)
    {
        bool opened = false;
        // WithModal waits for a QFileDialog; came is false when none appeared, and opened stays
        // false unless the callback saw the dialog still open on the folder.
        const bool came = WithModal([&] { QTest::mouseClick(button, Qt::LeftButton); },
                                    [&](QWidget *dialog) {
                                        auto *files = qobject_cast<QFileDialog *>(dialog);
                                        TypeFileName(folder)(dialog);
                                        opened = files->isVisible() && files->directory().absolutePath() == folder;
                                        // Escape cancels, so the command reads and writes nothing.
                                        QTest::keyClick(dialog, Qt::Key_Escape);
                                    },
                                    "QFileDialog");
        return came && opened;
    }
    // The returned text is compared with expected, which stays empty for rows where no message may
    // show.
    static QString Load(const std::string &name) { return RunFileCommand(Form1->SpeedButton5, Q(name)); }
    static QString Save(const std::string &name) { return RunFileCommand(Form1->SpeedButton4, Q(name)); }

private slots:
    void init()
    {
        QVERIFY(StartWindows());
        // Every row starts with the one row "kept", which rows expects afterwards unless a case
        // replaces it.
        TypeText(Form1->Edit1, QStringLiteral("kept"));
        QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);
    }
    void cleanup() { Application::DestroyForms(); }

    // Under root the permission rows would open their files anyway, so this fails when main did
    // not hand the run to an ordinary user.
    void runsAsAnOrdinaryUser() { QVERIFY(::geteuid() != 0); }

    void badInput_data()
    {
        QTest::addColumn<TCase>("kind");
        QTest::newRow("0-byte file loads empty") << TCase::EmptyFile;
        QTest::newRow("binary file loads by the line rules") << TCase::BinaryFile;
        QTest::newRow("file starting with NUL loads empty") << TCase::NulFirst;
        QTest::newRow("endless device loads empty at once") << TCase::EndlessDevice;
        QTest::newRow("FIFO without writer loads empty at once") << TCase::FifoWithoutWriter;
        QTest::newRow("name with quotes, spaces, non-ASCII loads and saves") << TCase::QuotedName;
        QTest::newRow("missing file") << TCase::Missing;
        QTest::newRow("folder") << TCase::Folder;
        QTest::newRow("missing parent folder") << TCase::MissingParent;
        QTest::newRow("file without read permission") << TCase::Unreadable;
        QTest::newRow("missing file with quotes and non-ASCII") << TCase::MissingQuotedName;
        QTest::newRow("save into folder without write permission") << TCase::SaveIntoClosedFolder;
        QTest::newRow("save over read-only file") << TCase::SaveOverReadOnly;
        QTest::newRow("save into missing folder") << TCase::SaveIntoMissingFolder;
        QTest::newRow("save to a folder's name") << TCase::SaveToFolder;
        QTest::newRow("save to FIFO without reader") << TCase::SaveToFifoWithoutReader;
        QTest::newRow("save running out of room part-way") << TCase::SaveOutOfRoom;
    }
    void badInput()
    {
        QFETCH(TCase, kind);
        testutil::TempDir dir;
        const std::string file = dir / "list";
        QString message;
        QStringList rows = {"kept"};  // what the list shows afterwards
        QString expected;             // the message, or "" for none
        std::string content;          // what file holds afterwards, where checked

        switch (kind) {
        case TCase::EmptyFile:
            WriteFile(file, "");
            message = Load(file);
            rows = {};
            break;
        case TCase::BinaryFile:
            // The bytes break at "\r\n" and at the lone "\n" into three rows, the last without a
            // line end; the escape and tab bytes stay in their row.
            WriteFile(file, std::string("\x01\x7f\x80\xff\r\n\x1b[0m\t\n\xfe", 14));
            message = Load(file);
            // Not UTF-8: shown as Windows-1252, whose byte 80 is the euro sign.
            rows = {QString::fromUtf16(u"\x01\x7f\u20ac\u00ff"), QStringLiteral("\x1b[0m\t"),
                    QString::fromLatin1("\xfe")};
            break;
        case TCase::NulFirst:
            // The explicit length keeps the leading NUL, which would otherwise end the literal.
            WriteFile(file, std::string("\0abc\r\n", 6));
            message = Load(file);
            rows = {};
            break;
        case TCase::EndlessDevice:
            // /dev/zero never ends and starts with NUL; the row expects the load to return empty
            // rather than read forever.
            message = Load("/dev/zero");
            rows = {};
            break;
        case TCase::FifoWithoutWriter:
            // A plain open of a FIFO for reading waits for a writer; none comes, so the load must
            // return without one.
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
            message = Load(file);
            rows = {};
            break;
        case TCase::QuotedName: {
            const std::string name = dir / "my \"best\" list ünï 日本.txt";
            WriteFile(name, "a\r\nb\r\n");
            message = Load(name);
            QCOMPARE(message, QString());
            TypeText(Form1->Edit1, QStringLiteral("ç"));
            QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);
            message = Save(name);
            rows = {"a", "b", QStringLiteral("ç")};
            // The added "ç" is saved as its two UTF-8 bytes, with CRLF like the loaded lines.
            QCOMPARE(ReadFile(name), "a\r\nb\r\n\xc3\xa7\r\n");
            break;
        }
        case TCase::Missing:
            message = Load(file);
            expected = "Cannot open file \"" + Q(file) + "\". No such file or directory.";
            break;
        case TCase::Folder:  // the dialog opens it; nothing is read
            // A folder's name only moves the dialog into that folder, so the list and message stay
            // as they were.
            QVERIFY(DialogOpensFolder(Form1->SpeedButton5, Q(dir.Path())));
            break;
        case TCase::MissingParent:
            message = Load(dir / "nowhere/list");
            expected = "Cannot open file \"" + Q(dir / "nowhere/list") + "\". No such file or directory.";
            break;
        case TCase::Unreadable:
            WriteFile(file, "secret\r\n");
            ::chmod(file.c_str(), 0200);
            message = Load(file);
            expected = "Cannot open file \"" + Q(file) + "\". Permission denied.";
            break;
        case TCase::MissingQuotedName: {
            const std::string name = dir / "the \"other\" liste – ünï";
            message = Load(name);
            expected = "Cannot open file \"" + Q(name) + "\". No such file or directory.";
            break;
        }
        case TCase::SaveIntoClosedFolder:
            ::mkdir((dir / "closed").c_str(), 0555);
            message = Save(dir / "closed/list");
            expected = "Cannot create file \"" + Q(dir / "closed/list") + "\". Permission denied.";
            // No partial or temporary file may be left in the closed folder.
            QCOMPARE(testutil::FolderEntries(dir / "closed").size(), 0u);
            break;
        case TCase::SaveOverReadOnly:
            content = "old\r\n";
            WriteFile(file, content);
            ::chmod(file.c_str(), 0444);
            message = Save(file);
            expected = "Cannot create file \"" + Q(file) + "\". Permission denied.";
            break;
        case TCase::SaveIntoMissingFolder:
            message = Save(dir / "nowhere/list");
            expected = "Cannot create file \"" + Q(dir / "nowhere/list") + "\". No such file or directory.";
            break;
        case TCase::SaveToFolder:  // the dialog opens it; nothing is written
            ::mkdir((dir / "folder").c_str(), 0755);
            QVERIFY(DialogOpensFolder(Form1->SpeedButton4, Q(dir / "folder")));
            QCOMPARE(testutil::FolderEntries(dir / "folder").size(), 0u);
            break;
        case TCase::SaveToFifoWithoutReader:
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
            message = Save(file);
            // The expected reason is the system's text for ENXIO, which a non-blocking open for
            // writing gets on a FIFO with no reader.
            expected = "Cannot create file \"" + Q(file) + "\". No such device or address.";
            break;
        case TCase::SaveOutOfRoom: {
            // A big list, then a file size limit that the save runs into,
            // just as a full disk stops a write part-way.
            std::string big;
            // Each line is 22 bytes plus its digits, so the 2000 lines make 50890 bytes, far past
            // the 8192-byte limit below.
            for (int i = 0; i < 2000; ++i)
                big += "http://site" + std::to_string(i) + ".example/\r\n";
            WriteFile(dir / "big", big);
            QCOMPARE(Load(dir / "big"), QString());
            content = "the old list\r\n";
            WriteFile(file, content);
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            // Only the soft limit is lowered; keeping rlim_max lets the restore below work without
            // privilege.
            const rlimit low{8192, saved.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &low);
            message = Save(file);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            expected = QStringLiteral("Stream write error.");
            // These rows make the list compare pass by itself; the count proves the big list
            // survives the failed save.
            rows = Rows(Form1->ListBox1);
            QCOMPARE(rows.size(), 2000);
            // Only the two files written above remain, so the failed save left nothing beside
            // them.
            QCOMPARE(testutil::FolderEntries(dir.Path()), (std::vector<std::string>{"big", "list"}));
            break;
        }
        }

        // expected and content keep their defaults where a case sets neither, so an empty message
        // is demanded and the file check is skipped.
        QCOMPARE(message, expected);
        QCOMPARE(Rows(Form1->ListBox1), rows);
        if (!content.empty())
            QCOMPARE(ReadFile(file), content);
    }
};

namespace {

// Runs this program again as "nobody", from a copy in a folder that user can
// reach (the build folder may lie in one closed to it), and returns its exit
// status; says why if that user cannot be made to run it.
int RunAsNobody(int argc, char **argv)
{
    const auto fail = [](const std::string &why) {
        std::fprintf(stderr, "bad input: cannot run the table as nobody: %s\n", why.c_str());
        return 1;
    };
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
    char folder[] = "/tmp/quorvane-unprivileged-XXXXXX";
    if (!::mkdtemp(folder))
        return fail(std::string("mkdtemp: ") + std::strerror(errno));
    // The folder is the user's own (Qt wants that of its runtime folder).
    if (::chown(folder, 65534, 65534) != 0)
        return fail(std::string("chown: ") + std::strerror(errno));
    ::chmod(folder, 0700);
    const std::string copy = std::string(folder) + "/bad_input_tests";
    // Zeroed, with a byte to spare, because readlink adds no terminating NUL.
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return fail("the program's own name is unknown");
    const std::string command = std::string("cp '") + self + "' '" + copy + "' && chmod 755 '" + copy + "'";
    if (std::system(command.c_str()) != 0)
        return fail("copying the program to " + copy + " failed");
    // setpriv runs env under the ids the folder was given, without supplementary groups;
    // QUORVANE_UNPRIVILEGED stops the child's main from handing off again, and HOME and
    // XDG_RUNTIME_DIR point at the owned folder.
    std::vector<std::string> args = {"setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "env",
                                     "QUORVANE_UNPRIVILEGED=1",
                                     std::string("HOME=") + folder,
                                     std::string("XDG_RUNTIME_DIR=") + folder,
                                     copy};
    // Passes the QTest options on to the child run.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // posix_spawnp takes NULL-terminated char pointers into args, which must outlive the spawn.
    std::vector<char *> argvCopy;
    for (std::string &arg : args)
        argvCopy.push_back(arg.data());
    argvCopy.push_back(nullptr);
    pid_t pid = 0;
    int status = 1;
    const bool spawned = posix_spawnp(&pid, "setpriv", nullptr, nullptr, argvCopy.data(), environ) == 0;
    if (spawned)
        ::waitpid(pid, &status, 0);
    // The folder is removed whether or not the spawn worked.
    const std::string cleanup = std::string("rm -rf '") + folder + "'";
    (void)std::system(cleanup.c_str());
    if (!spawned)
        return fail("setpriv cannot be started");
    // A child ended by a signal has no exit status and counts as a failure.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    // env exits 126 when it cannot run the program and 127 when it cannot find it, so the copy was
    // out of that user's reach.
    if (code == 126 || code == 127)
        return fail("nobody cannot start " + copy);
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    // As root, the whole run moves to an ordinary user once; the variable RunAsNobody sets stops a
    // second hand-off.
    if (::geteuid() == 0 && !std::getenv("QUORVANE_UNPRIVILEGED"))
        return RunAsNobody(argc, argv);
    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with EFBIG instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit stands in for a full disk
    QApplication app(argc, argv);
    BadInputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BadInputTest.moc"
