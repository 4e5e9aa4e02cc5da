#pragma once
// Serial ports: COM numbers mapped to terminal devices, opened exclusively in
// raw mode, with reads and writes that never wait without bound.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

namespace qpos::platform {

enum class PortAccess { read, write, read_write };

// An open terminal device, held exclusively until the owner goes.
class SerialPort {
public:
    SerialPort() = default;
    SerialPort(UniqueFd fd, std::uint64_t device) : fd_(std::move(fd)), device_(device) {}
    ~SerialPort();
    SerialPort(SerialPort&&) noexcept = default;
    SerialPort& operator=(SerialPort&& other) noexcept;

    int fd() const { return fd_.get(); }
    // The device number, the same for every path that leads to the device.
    std::uint64_t device() const { return device_; }
    // A second handle on the same open port; it shares the lock.
    SystemResult<UniqueFd> duplicate() const;

private:
    UniqueFd fd_;
    std::uint64_t device_ = 0;
};

// Opens without becoming the controlling terminal, refuses what is not a
// terminal (ENOTTY), locks (flock and TIOCEXCL; EBUSY when another handle
// holds the port), and sets raw mode: no output translation, no echo, no line
// buffering. Speed, size, parity, stop bits and flow control stay as found.
// Failing to set raw mode is a failure of "tcgetattr" or "tcsetattr".
SystemResult<SerialPort> open_serial_port(const std::filesystem::path& device, PortAccess access);
bool is_raw_mode_failure(const SystemError& error);

// The device number behind a path (links followed), if there is a device.
std::optional<std::uint64_t> device_number(const std::filesystem::path& path);

struct LineSettings {
    std::uint32_t baud = 9600;
    int data_bits = 8;
    char parity = 'N';  // 'N', 'O' or 'E'
    int stop_bits = 1;
};

// Changes speed, size, parity and stop bits only. A port whose settings cannot
// be read fails in "tcgetattr"; settings it refuses fail in "tcsetattr".
SystemResult<void> set_line_settings(const SerialPort& port, const LineSettings& settings);

// Writes every byte; ETIMEDOUT when the device takes nothing for `stall`.
SystemResult<void> write_port(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds stall);

// Waits until the driver has sent what it holds. When it stops sending for
// `stall` the rest is discarded, so closing cannot hang, and ETIMEDOUT is returned.
SystemResult<void> drain_port(int fd, std::chrono::milliseconds stall);

// What has arrived, at most `buffer.size()` bytes; 0 after `wait` with nothing,
// or at once when `wake_fd` is signalled. A hang-up is EIO.
SystemResult<std::size_t> read_port(int fd, std::span<std::uint8_t> buffer, int wake_fd, std::chrono::milliseconds wait);

// A signal any number of threads can wait on; once given it stays given.
class Wakeup {
public:
    Wakeup();
    void signal();
    int fd() const { return fd_.get(); }
    // True when signalled, at once or within `timeout`.
    bool wait(std::chrono::milliseconds timeout) const;

private:
    UniqueFd fd_;
};

// COM port numbers to devices: a link <folder>/COMn names the device of port
// n; with no links in the folder, the detected ports (ttyUSB, ttyACM, then
// ttyS with hardware behind it) are numbered from 1 in that order.
class SerialPortMap {
public:
    explicit SerialPortMap(std::filesystem::path link_folder, std::filesystem::path sys_tty = "/sys/class/tty",
                           std::filesystem::path dev = "/dev");

    // The path to open for port `number`; for a port that does not exist, the
    // link that would name it, so opening fails there.
    std::filesystem::path device_path(unsigned number) const;

    struct Entry {
        std::string name;    // the link's name, or "COMn" for a detected port
        std::string device;  // the device behind it
    };
    // Every port there is now, unsorted; links whose device is missing are left out.
    std::vector<Entry> entries() const;

private:
    bool has_links() const;
    std::vector<std::string> detected() const;  // device names, numbered from 1

    std::filesystem::path link_folder_;
    std::filesystem::path sys_tty_;
    std::filesystem::path dev_;
};

}  // namespace qpos::platform
