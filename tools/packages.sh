# The Debian packages each command needs; sourced by ./run, ./test and bench/run.
BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev librsvg2-bin)
TEST_PACKAGES=(libgtest-dev clang clang-format clang-tidy libclang-rt-14-dev
               desktop-file-utils appstream dpkg-dev file strace groff-base lintian
               g++-mingw-w64-x86-64-posix wine64
               xvfb x11-utils xdotool openbox dbus-daemon python3-pyatspi at-spi2-core
               weston qt6-wayland qt6-translations-l10n
               acl attr e2fsprogs util-linux fusefat exfat-fuse exfatprogs ntfs-3g dosfstools xfsprogs
               samba smbclient gvfs-daemons gvfs-backends gvfs-fuse sshfs openssh-server)
# The copy test reads the clipboard with xclip; the fresh system test makes
# a Debian 12 with debootstrap; the network shares test mounts with gio.
TEST_PACKAGES+=(xclip debootstrap libglib2.0-bin)
# The browser engines the generated code is run in (Blink, Gecko, WebKit).
BROWSER_PACKAGES=(chromium firefox-esr webkit2gtk-driver)
BENCH_PACKAGES=(libbenchmark-dev xvfb xclip)
PACKAGE_PACKAGES=(dpkg-dev debhelper build-essential)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 xvfb xdotool xclip x11-utils imagemagick zip unzip dpkg-dev wixl msitools)
