#pragma once
// Serial line readers for scanners and scales: one running reader per kind,
// each on its own thread, sending `line` and `closed` messages to the page.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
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

// What a running reader shares with its writer and its kind's slot.
class ReaderControl {
public:
    explicit ReaderControl(std::uint64_t device) : device_(device) {}

    void request_stop();
    bool stop_requested() const { return stop_.load(); }
    // Sleeps up to `timeout`; true once a stop was asked for.
    bool wait_for_stop(std::chrono::milliseconds timeout) const;
    int wake_fd() const { return wake_.fd(); }

    std::uint64_t device() const { return device_; }
    // Every handle on the port is closed.
    void mark_released();
    bool wait_released(std::chrono::milliseconds timeout);

private:
    std::atomic<bool> stop_{false};
    platform::Wakeup wake_;
    std::uint64_t device_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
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

// Opens a port for a reader. When the port is held by this kind's own running
// reader on the same device (the page restarts readers at every sign-in), that
// reader is stopped, its release awaited for up to a second, and the open tried
// once more. Failures carry `unreachable_code`.
Result<platform::SerialPort> open_reader_port(ReaderSlot& slot, const std::filesystem::path& device,
                                              platform::PortAccess access, std::string_view unreachable_code);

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
