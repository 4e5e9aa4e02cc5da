#include "serial/line_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "app/logger.hpp"

namespace qpos {

std::vector<std::string> LineSplitter::feed(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> lines;
    for (std::uint8_t b : bytes) {
        if (b != '\r' && b != '\n') {
            if (pending_.size() < max_line) pending_.push_back(static_cast<char>(b));
            else overflow_ = true;
            continue;
        }
        bool printable = std::all_of(pending_.begin(), pending_.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
        if (!overflow_ && !pending_.empty() && printable) lines.push_back(pending_);
        pending_.clear();
        overflow_ = false;
    }
    return lines;
}

void ReaderControl::request_stop() {
    stop_.store(true);
    wake_.signal();
}

bool ReaderControl::wait_for_stop(std::chrono::milliseconds timeout) const {
    return wake_.wait(timeout) || stop_.load();
}

void ReaderControl::mark_released() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
}

bool ReaderControl::wait_released(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return released_; });
}

void ReaderSlot::replace(std::shared_ptr<ReaderControl> next) {
    std::shared_ptr<ReaderControl> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(current_, std::move(next));
    }
    if (previous) previous->request_stop();
}

void ReaderSlot::stop() { replace(nullptr); }

std::shared_ptr<ReaderControl> ReaderSlot::current() {
    std::lock_guard lock(mutex_);
    return current_;
}

ReaderSlot& scanner_reader_slot() {
    static ReaderSlot slot;
    return slot;
}

ReaderSlot& scale_reader_slot() {
    static ReaderSlot slot;
    return slot;
}

Result<platform::SerialPort> open_reader_port(ReaderSlot& slot, const std::filesystem::path& device,
                                              platform::PortAccess access, std::string_view unreachable_code) {
    auto opened = platform::open_serial_port(device, access);
    if (!opened && opened.error().error == EBUSY) {
        auto running = slot.current();
        auto number = platform::device_number(device);
        if (running && number && running->device() == *number) {
            running->request_stop();
            running->wait_released(std::chrono::seconds(1));
            opened = platform::open_serial_port(device, access);
        }
    }
    if (opened) return std::move(*opened);
    if (opened.error().stage == platform::OpenFailure::raw_mode)
        return fail(unreachable_code, device.string() + " is not a serial port that can be read");
    return fail(unreachable_code, device.string() + ": " + os_error_text(opened.error().error));
}

Json line_message(std::string_view text) {
    Json m = Json::object();
    m["kind"] = "line";
    m["text"] = text;
    return m;
}

Json closed_message(std::string_view reason) {
    Json m = Json::object();
    m["kind"] = "closed";
    m["reason"] = reason;
    return m;
}

namespace {

// The poll writer; stopped and joined before the reader closes the port, so
// the port is free once the reader is done.
class WriterThread {
public:
    WriterThread() = default;
    WriterThread(std::shared_ptr<ReaderControl> control, std::thread thread)
        : control_(std::move(control)), thread_(std::move(thread)) {}
    WriterThread(WriterThread&&) noexcept = default;
    WriterThread& operator=(WriterThread&& other) noexcept {
        finish();
        control_ = std::move(other.control_);
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~WriterThread() { finish(); }

    void finish() {
        if (!thread_.joinable()) return;
        control_->request_stop();
        thread_.join();
    }

private:
    std::shared_ptr<ReaderControl> control_;
    std::thread thread_;
};

void scale_request_writer(platform::UniqueFd handle, std::shared_ptr<ReaderControl> control, std::string request,
                          std::chrono::milliseconds interval) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    while (!control->stop_requested()) {
        // A scale that stops taking bytes ends polling without a word; the page notices the silence.
        if (!platform::write_port(handle.get(), bytes, std::chrono::milliseconds(500))) return;
        if (control->wait_for_stop(interval)) return;
    }
}

void serial_line_reader(platform::SerialPort port, std::shared_ptr<ReaderControl> control, ChannelPtr channel,
                        WriterThread writer) {
    LineSplitter splitter;
    std::array<std::uint8_t, 256> buffer{};
    std::string reason;
    for (;;) {
        if (control->stop_requested()) {
            reason = "stopped";
            break;
        }
        auto got = platform::read_port(port.fd(), buffer, control->wake_fd(), std::chrono::milliseconds(300));
        if (!got) {
            int e = got.error();
            if (e == EAGAIN || e == EINTR || e == ETIMEDOUT) continue;
            reason = "the port failed: " + os_error_text(e);
            break;
        }
        bool delivered = true;
        for (auto& line : splitter.feed({buffer.data(), *got}))
            if (!channel->send(line_message(line))) {
                delivered = false;
                break;
            }
        if (!delivered) {
            reason = "the page stopped listening";
            break;
        }
    }
    (void)channel->send(closed_message(reason));
    writer.finish();
    port = platform::SerialPort();
    control->mark_released();
}

}  // namespace

Result<void> start_serial_reader(ReaderSlot& slot, platform::SerialPort port, ChannelPtr channel,
                                 std::optional<PollRequest> poll, std::string_view internal_code) {
    auto control = std::make_shared<ReaderControl>(port.device());
    WriterThread writer;
    if (poll) {
        // Without a second handle or thread the scale is read but not asked.
        if (auto second = port.duplicate()) {
            try {
                writer = WriterThread(control, std::thread(scale_request_writer, std::move(*second), control,
                                                           poll->bytes, poll->interval));
            } catch (const std::system_error&) {
            }
        }
    }
    try {
        std::thread(serial_line_reader, std::move(port), control, std::move(channel), std::move(writer)).detach();
    } catch (const std::system_error& e) {
        return fail(internal_code, std::string("could not start the reader: ") + e.what());
    }
    slot.replace(std::move(control));
    return {};
}

}  // namespace qpos
