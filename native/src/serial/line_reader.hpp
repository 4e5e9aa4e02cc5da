#pragma once
// Serial line readers for scanners and scales: one running reader per kind,
// each on its own thread, sending `line` and `closed` messages to the page.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"
#include "platform/serial_port.hpp"

namespace qpos {

// Cuts a byte stream into lines: CR or LF ends one; a line is 1 to 128
// printable ASCII characters, anything else is dropped whole.
class LineSplitter {
public:
    static constexpr std::size_t max_line = 128;
    std::vector<std::string> feed(std::span<const std::uint8_t> bytes);

private:
    std::string pending_;
    bool overflow_ = false;
};

// What a running reader shares with its kind's slot and with a restart on its port.
class ReaderControl {
public:
    explicit ReaderControl(std::uint64_t device);

    // Ends the reader: it sends "closed" with "stopped" and lets its port go.
    void request_stop();
    // A stop or a hand-over is waiting for the reader's `settle`.
    bool needs_attention() const { return attention_.load(); }
    int wake_fd() const;
    std::uint64_t device() const { return device_; }

    // Asks the reader to lend its open port to a restart on the same device;
    // empty when it is stopping or has not answered within `timeout`.
    std::optional<platform::SerialPort> borrow_port(std::chrono::milliseconds timeout);
    // The restart failed: the reader reads on with its port.
    void give_back(platform::SerialPort port);

    // The reader's answer to `needs_attention`: the port to read on, or none
    // when the reader must end.
    std::optional<platform::SerialPort> settle(platform::SerialPort port);

private:
    enum class Loan { none, asked, lent, borrowed, returned };

    std::uint64_t device_;
    std::atomic<bool> attention_{false};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::unique_ptr<platform::Wakeup> wake_;
    bool stop_ = false;
    Loan loan_ = Loan::none;
    std::optional<platform::SerialPort> lent_;
};

// The process-wide slot of one kind: the control of the reader now running.
class ReaderSlot {
public:
    // Puts `next` in and asks the one it replaces to stop.
    void replace(std::shared_ptr<ReaderControl> next);
    // Empties the slot and asks its reader to stop.
    void stop();
    std::shared_ptr<ReaderControl> current();

private:
    std::mutex mutex_;
    std::shared_ptr<ReaderControl> current_;
};

ReaderSlot& scanner_reader_slot();
ReaderSlot& scale_reader_slot();

using ConfigurePort = std::function<Result<void>(const platform::SerialPort&)>;

// Opens a port for a reader and configures it. When the port is held by this
// kind's own running reader on the same device (the page restarts readers at
// every sign-in), that reader lends its open port instead; if configuring it
// fails, the reader gets it back and reads on, so a failed start never costs
// the running reader. Open failures carry `unreachable_code`.
Result<platform::SerialPort> open_reader_port(ReaderSlot& slot, const std::filesystem::path& device,
                                              platform::PortAccess access, std::string_view unreachable_code,
                                              const ConfigurePort& configure = {});

struct PollRequest {
    std::string bytes;  // the request with CR LF
    std::chrono::milliseconds interval;
};

// Starts the reader thread (and the poll writer on a second handle) and puts
// it in the slot; a thread that cannot be made fails with `internal_code`.
Result<void> start_serial_reader(ReaderSlot& slot, platform::SerialPort port, ChannelPtr channel,
                                 std::optional<PollRequest> poll, std::string_view internal_code);

Json line_message(std::string_view text);
Json closed_message(std::string_view reason);

}  // namespace qpos
