/*
 * Opens terminal devices for exclusive use, moves bytes through them with bounded waits, and turns
 * COM numbers into device paths. open_serial_port takes the locks and sets raw mode;
 * set_line_settings can then change speed and framing, while write_port, drain_port and read_port
 * work on the bare descriptor. That descriptor is non-blocking, so waiting happens in poll or a
 * short sleep and not inside read or write. SerialPortMap uses the link folder if it holds a link
 * and otherwise numbers the ports found in sysfs.
 */
#include "platform/serial_port.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include "platform/files.hpp"

namespace qpos::platform {

// Exclusive mode belongs to the terminal, not to one descriptor, so a duplicate that is still open
// would keep it alive. It is therefore cleared here, while fd_ is still open.
SerialPort::~SerialPort() {
    if (fd_) (void)::ioctl(fd_.get(), TIOCNXCL);
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        // This must come before fd_ is replaced: afterwards fd_ names the incoming port, and the
        // call would strip that one of its exclusive mode.
        if (fd_) (void)::ioctl(fd_.get(), TIOCNXCL);
        fd_ = std::move(other.fd_);
        device_ = other.device_;
    }
    return *this;
}

SystemResult<UniqueFd> SerialPort::duplicate() const {
    // The copy shares the open file description, so it is non-blocking too and the flock lasts
    // until both are closed. Close-on-exec belongs to each descriptor and has to be requested
    // again.
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_system_error("fcntl"));
    return UniqueFd(fd);
}

std::optional<std::uint64_t> device_number(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so a COMn link and the device node it leads to give the same number.
    // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_rdev);
}

// set_line_settings reports under the same two call names, so the answer means raw mode only for
// an error that came from open_serial_port.
bool is_raw_mode_failure(const SystemError& error) { return error.call == "tcgetattr" || error.call == "tcsetattr"; }

SystemResult<SerialPort> open_serial_port(const std::filesystem::path& device, PortAccess access) {
    int mode = access == PortAccess::read ? O_RDONLY : access == PortAccess::write ? O_WRONLY : O_RDWR;
    // O_NONBLOCK keeps open itself from waiting for a carrier, and stays set for the later reads
    // and writes.
    UniqueFd fd(::open(device.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_system_error("open"));
    if (!::isatty(fd.get())) return std::unexpected(system_error("isatty", ENOTTY));
    // Exclusive mode set by another holder; root would otherwise walk past it.
    int exclusive = 0;
    // If the query itself fails, the port counts as not exclusive and the flock below decides.
    if (::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive) return std::unexpected(system_error("ioctl", EBUSY));
    // EWOULDBLOCK becomes EBUSY so that callers see one code for a held port, whichever lock found
    // it. Locking before TIOCEXCL means a loser never changes the mode of a port someone else
    // holds.
    if (auto locked = lock_exclusive(fd.get(), LockWait::fail_if_held); !locked)
        return std::unexpected(locked.error().error == EWOULDBLOCK ? system_error("flock", EBUSY) : std::move(locked.error()));
    (void)::ioctl(fd.get(), TIOCEXCL);
    struct stat st {};
    (void)::fstat(fd.get(), &st);
    // From here the port owns the descriptor, so a failure below also clears exclusive mode
    // through the destructor.
    SerialPort port(std::move(fd), static_cast<std::uint64_t>(st.st_rdev));

    termios t{};
    if (::tcgetattr(port.fd(), &t) != 0) return std::unexpected(last_system_error("tcgetattr"));
    // A terminal left as found turns LF into CR LF and echoes what arrives.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    // Without ICANON, bytes can be read before a line end arrives; without ISIG, a data byte such
    // as 0x03 is not turned into a signal.
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // No waiting on a carrier that scanners and printers never raise.
    t.c_cflag |= CREAD | CLOCAL;
    // With both at zero, a read hands over what is queued and returns at once. Nothing queued can
    // then show as 0 as well as EAGAIN, and read_port accepts both.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(port.fd(), TCSANOW, &t) != 0) return std::unexpected(last_system_error("tcsetattr"));
    return port;
}

namespace {

// B0 doubles as the mark for an unsupported speed: 14400, for example, gives B0. As a real setting
// B0 means hang up, so callers must stop on it.
speed_t speed_constant(std::uint32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

}  // namespace

SystemResult<void> set_line_settings(const SerialPort& port, const LineSettings& settings) {
    termios t{};
    // Starting from the current settings keeps the raw mode flags that open_serial_port set.
    if (::tcgetattr(port.fd(), &t) != 0) return std::unexpected(last_system_error("tcgetattr"));
    speed_t speed = speed_constant(settings.baud);
    if (speed == B0) return std::unexpected(system_error("tcsetattr", EINVAL));
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // The old bits must go first because OR can only add: CS7 put on top of CS8 would still be
    // CS8, and parity left from an earlier setting would stay on.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    // Values outside the expected ones fall back quietly: any size but 7 gives 8 bits, any letter
    // but O or E no parity, any count but 2 one stop bit.
    t.c_cflag |= settings.data_bits == 7 ? CS7 : CS8;
    if (settings.parity == 'O') t.c_cflag |= PARENB | PARODD;
    if (settings.parity == 'E') t.c_cflag |= PARENB;
    if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
    if (::tcsetattr(port.fd(), TCSANOW, &t) != 0) return std::unexpected(last_system_error("tcsetattr"));
    return {};
}

namespace {

// Waits for `events` on fd; false on time-out.
SystemResult<bool> wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    // An interrupted poll starts again with the full timeout. True can also mean an error or
    // hang-up on fd, which the caller's next read or write then reports.
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(last_system_error("poll"));
        return r > 0;
    }
}

}  // namespace

// The limit applies to each wait, not to the whole transfer: with a stall of 2 s, a device that
// takes 100 bytes every second gets 1000 bytes in about 10 s without failing.
SystemResult<void> write_port(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds stall) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return std::unexpected(last_system_error("write"));
        // Reached when the driver's buffer is full (EAGAIN) or write took nothing; the loop
        // resumes at off once there is room.
        auto ready = wait_for(fd, POLLOUT, stall);
        if (!ready) return std::unexpected(std::move(ready.error()));
        if (!*ready) return std::unexpected(system_error("write", ETIMEDOUT));
    }
    return {};
}

// Polls the queue length because tcdrain has no time limit; "tcdrain" is only the name the failure
// is reported under.
SystemResult<void> drain_port(int fd, std::chrono::milliseconds stall) {
    auto deadline = std::chrono::steady_clock::now() + stall;
    int last = -1;
    for (;;) {
        int queued = 0;
        // A descriptor that cannot report its queue counts as drained.
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return {};
        // Only progress moves the deadline. With readings of 300, 200, 200 it is set at 300, moved
        // at the first 200, and then left to run out.
        if (last < 0 || queued < last) deadline = std::chrono::steady_clock::now() + stall;
        last = queued;
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)::tcflush(fd, TCOFLUSH);
            return std::unexpected(system_error("tcdrain", ETIMEDOUT));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SystemResult<std::size_t> read_port(int fd, std::span<std::uint8_t> buffer, int wake_fd, std::chrono::milliseconds wait) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(p, 2, static_cast<int>(wait.count()));
    if (r < 0) {
        // A signal looks like a time-out to the caller, which gets 0 bytes and can call again.
        if (errno == EINTR) return 0;
        return std::unexpected(last_system_error("poll"));
    }
    // The wake-up wins over waiting data; those bytes stay in the driver for a later call.
    if (r == 0 || p[1].revents) return 0;
    // The hang-up is only noted here, so that bytes which arrived before it are still delivered;
    // EIO follows once a read finds nothing.
    bool hung_up = p[0].revents & (POLLHUP | POLLERR);
    if (p[0].revents & POLLNVAL) return std::unexpected(system_error("poll", EBADF));
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(last_system_error("read"));
    // A hung-up terminal reads as empty for ever.
    if (hung_up) return std::unexpected(system_error("read", EIO));
    return 0;
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wakeup::signal() {
    std::uint64_t one = 1;
    // Nothing in this class reads the counter back, so one write leaves the descriptor readable
    // for all waiters. A failed write on a full counter is harmless, as it is readable already.
    if (fd_) (void)!::write(fd_.get(), &one, sizeof one);
}

bool Wakeup::wait(std::chrono::milliseconds timeout) const {
    // Without an eventfd the wait still takes its full time, so a loop paced by it does not spin.
    if (!fd_) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    auto ready = wait_for(fd_.get(), POLLIN, timeout);
    return ready && *ready;
}

SerialPortMap::SerialPortMap(std::filesystem::path link_folder, std::filesystem::path sys_tty, std::filesystem::path dev)
    : link_folder_(std::move(link_folder)), sys_tty_(std::move(sys_tty)), dev_(std::move(dev)) {}

bool SerialPortMap::has_links() const {
    std::error_code ec;
    if (link_folder_.empty()) return false;
    // A missing or unreadable folder sets ec, which ends the loop and counts as having no links.
    for (auto it = std::filesystem::directory_iterator(link_folder_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->is_symlink(ec)) return true;
    return false;
}

namespace {

struct Detected {
    int family;  // ttyUSB, ttyACM, ttyS
    unsigned long number;
    std::string name;
};

// Splits a name such as ttyUSB12 into family 0 and number 12. A bare ttyS, or ttySAC0 with letters
// after the prefix, matches no family.
std::optional<Detected> detected_port(const std::filesystem::path& sys_entry) {
    static const std::string families[] = {"ttyUSB", "ttyACM", "ttyS"};
    std::string name = sys_entry.filename().string();
    for (int f = 0; f < 3; ++f) {
        const auto& prefix = families[f];
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        std::string digits = name.substr(prefix.size());
        // At most nine digits keeps the value within 999999999, so stoul below cannot overflow.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.size() > 9)
            continue;
        if (f == 2) {
            // The kernel keeps a ttyS node for every possible UART; type 0 has no chip behind it.
            std::ifstream type(sys_entry / "type");
            int uart = 0;
            if (!(type >> uart) || uart == 0) return std::nullopt;
        }
        return Detected{f, std::stoul(digits), name};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SerialPortMap::detected() const {
    std::vector<Detected> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(sys_tty_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (auto d = detected_port(it->path())) found.push_back(*d);
    // Numbers are compared as numbers, so ttyUSB2 comes before ttyUSB10; the position after
    // sorting decides the COM number.
    std::sort(found.begin(), found.end(),
              [](const Detected& a, const Detected& b) { return std::tie(a.family, a.number) < std::tie(b.family, b.number); });
    std::vector<std::string> names;
    for (auto& d : found) names.push_back(d.name);
    return names;
}

std::filesystem::path SerialPortMap::device_path(unsigned number) const {
    auto link = link_folder_ / ("COM" + std::to_string(number));
    if (has_links()) return link;
    auto found = detected();
    // With ttyUSB0, ttyACM0 and ttyS0 detected, port 2 is ttyACM0. The numbers shift when a port
    // appears or goes; 0 and numbers past the end get the link path.
    if (number >= 1 && number <= found.size()) return dev_ / found[number - 1];
    return link;
}

std::vector<SerialPortMap::Entry> SerialPortMap::entries() const {
    std::vector<Entry> out;
    std::error_code ec;
    if (has_links()) {
        for (auto it = std::filesystem::directory_iterator(link_folder_, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            // A separate error code, because the loop condition tests ec: one dangling link would
            // otherwise end the listing early.
            std::error_code link_ec;
            if (!it->is_symlink(link_ec)) continue;
            auto target = std::filesystem::canonical(it->path(), link_ec);
            if (link_ec) continue;
            out.push_back({it->path().filename().string(), target.string()});
        }
        return out;
    }
    auto found = detected();
    for (std::size_t i = 0; i < found.size(); ++i)
        out.push_back({"COM" + std::to_string(i + 1), (dev_ / found[i]).string()});
    return out;
}

}  // namespace qpos::platform
