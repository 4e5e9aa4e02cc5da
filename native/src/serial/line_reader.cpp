/*
 * Reads lines from a serial port on a thread of its own and sends them to the page.
 * open_reader_port gets the port, start_serial_reader gives it to a thread and puts that thread's
 * ReaderControl in the slot, and later starts and stops reach the thread through this control.
 * When a restart wants a device the running reader holds, the port passes from settle to
 * borrow_port, and the old reader waits until it gets the port back or is stopped. Loan state,
 * stop flag and wake-up are shared under the control's mutex.
 */
#include "serial/line_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/threads.hpp"


namespace qpos {

// Unfinished text stays in pending_ between calls, so a line may arrive over several reads: "12"
// and then "34\r" give one line, "1234".
std::vector<std::string> LineSplitter::feed(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> lines;
    for (std::uint8_t b : bytes) {
        if (b != '\r' && b != '\n') {
            // A stream without line ends cannot grow pending_ past 128 bytes; the flag makes the
            // whole line drop at its end instead of passing on a cut one.
            if (pending_.size() < max_line) pending_.push_back(static_cast<char>(b));
            else overflow_ = true;
            continue;
        }
        bool printable = std::all_of(pending_.begin(), pending_.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
        // For CR LF the CR ends the line, and the LF then finds pending_ empty and adds nothing.
        if (!overflow_ && !pending_.empty() && printable) lines.push_back(pending_);
        pending_.clear();
        overflow_ = false;
    }
    return lines;
}

ReaderControl::ReaderControl(std::uint64_t device) : device_(device), wake_(std::make_unique<platform::Wakeup>()) {}

// Wakes both places a reader can wait: the wake-up ends a port read, the condition variable ends
// the wait in settle. It does not wait for the reader to end.
void ReaderControl::request_stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    attention_.store(true);
    wake_->signal();
    cv_.notify_all();
}

int ReaderControl::wake_fd() const {
    std::lock_guard lock(mutex_);
    return wake_->fd();
}

std::optional<platform::SerialPort> ReaderControl::borrow_port(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // One loan at a time: a second restart gets nothing while the first is under way.
    if (stop_ || loan_ != Loan::none) return std::nullopt;
    loan_ = Loan::asked;
    attention_.store(true);
    wake_->signal();
    cv_.wait_for(lock, timeout, [this] { return loan_ == Loan::lent || stop_; });
    // The loan state decides, not the stop flag: a port already lent is taken even if a stop came
    // in meanwhile.
    if (loan_ != Loan::lent) {
        // Withdrawn: the reader, when it looks, simply reads on.
        if (loan_ == Loan::asked) loan_ = Loan::none;
        return std::nullopt;
    }
    loan_ = Loan::borrowed;
    auto port = std::move(*lent_);
    lent_.reset();
    return port;
}

void ReaderControl::give_back(platform::SerialPort port) {
    std::lock_guard lock(mutex_);
    lent_ = std::move(port);
    loan_ = Loan::returned;
    cv_.notify_all();
}

std::optional<platform::SerialPort> ReaderControl::settle(platform::SerialPort port) {
    std::unique_lock lock(mutex_);
    if (!stop_ && loan_ == Loan::asked) {
        lent_ = std::move(port);
        loan_ = Loan::lent;
        cv_.notify_all();
        // There is no time-out here. The reader stays parked until give_back, or until a new
        // reader replaces it in the slot and so stops it.
        cv_.wait(lock, [this] { return stop_ || loan_ == Loan::returned; });
        // Stopped while the port was out: the borrower keeps it and this reader ends without one.
        if (loan_ != Loan::returned) return std::nullopt;
        port = std::move(*lent_);
        lent_.reset();
        loan_ = Loan::none;
    }
    if (stop_) return std::nullopt;
    // The wake-up stays given once signalled; a reader that reads on needs a fresh one.
    wake_ = std::make_unique<platform::Wakeup>();
    // Cleared under the mutex that requests also take, so a request made after this sets the flag
    // again and signals the new wake-up.
    attention_.store(false);
    return port;
}

void ReaderSlot::replace(std::shared_ptr<ReaderControl> next) {
    std::shared_ptr<ReaderControl> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(current_, std::move(next));
    }
    // Called after the slot's lock is released, so the slot is never locked while waiting for a
    // control's mutex.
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
                                              platform::PortAccess access, std::string_view unreachable_code,
                                              const ConfigurePort& configure) {
    auto opened = platform::open_serial_port(device, access);
    std::shared_ptr<ReaderControl> lender;
    if (!opened && opened.error().error == EBUSY) {
        auto running = slot.current();
        auto number = platform::device_number(device);
        // The device number is compared, not the path, so a reader that was started through
        // another path to the same device is still found.
        if (running && number && running->device() == *number) {
            if (auto port = running->borrow_port(std::chrono::seconds(1))) {
                opened = std::move(*port);
                lender = std::move(running);
            }
        }
    }
    if (!opened) {
        if (platform::is_raw_mode_failure(opened.error()))
            return fail(unreachable_code, device.string() + " is not a serial port that can be read");
        return fail(unreachable_code, device.string() + ": " + opened.error().text);
    }
    if (configure) {
        if (auto done = configure(*opened); !done) {
            // lender is set only for a borrowed port; its reader is still parked in settle,
            // waiting for this.
            if (lender) lender->give_back(std::move(*opened));
            return std::unexpected(done.error());
        }
    }
    return std::move(*opened);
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

// The poll writer, on its own stop so that a lent port can be polled again;
// stopped and joined before the reader lets the port go.
class WriterThread {
public:
    WriterThread() = default;
    WriterThread(const platform::SerialPort& port, const std::optional<PollRequest>& poll) {
        if (!poll) return;
        // Without a second handle or thread the scale is read but not asked.
        auto second = port.duplicate();
        if (!second) return;
        stop_ = std::make_shared<Stop>();
        try {
            thread_ = start_thread(scale_request_writer, std::move(*second), stop_, poll->bytes, poll->interval);
        } catch (const std::system_error&) {
        }
    }
    WriterThread(WriterThread&&) noexcept = default;
    // The old thread must be joined first, because assigning over a joinable std::thread ends the
    // process.
    WriterThread& operator=(WriterThread&& other) noexcept {
        finish();
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~WriterThread() { finish(); }

    void finish() {
        // Makes a repeated call harmless, which the reader relies on: it finishes the writer
        // before settling, and again on the way out. A joinable thread also means that stop_ is
        // set.
        if (!thread_.joinable()) return;
        stop_->flag.store(true);
        stop_->wake.signal();
        thread_.join();
    }

private:
    struct Stop {
        std::atomic<bool> flag{false};
        platform::Wakeup wake;
    };

    static void scale_request_writer(platform::UniqueFd handle, std::shared_ptr<Stop> stop, std::string request,
                                     std::chrono::milliseconds interval) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
        while (!stop->flag.load()) {
            // A scale that stops taking bytes ends polling without a word; the page notices the silence.
            if (!platform::write_port(handle.get(), bytes, std::chrono::milliseconds(500))) return;
            // The pause starts after the write, so requests are spaced by the interval plus the
            // time writing took.
            if (stop->wake.wait(interval) || stop->flag.load()) return;
        }
    }

    std::shared_ptr<Stop> stop_;
    std::thread thread_;
};

void serial_line_reader(platform::SerialPort port, std::shared_ptr<ReaderControl> control, ChannelPtr channel,
                        std::optional<PollRequest> poll) {
    LineSplitter splitter;
    std::array<std::uint8_t, 256> buffer{};
    std::string reason;
    WriterThread writer(port, poll);
    for (;;) {
        if (control->needs_attention()) {
            // Joined before the port changes hands, so this writer cannot send requests on a port
            // that another reader has taken over.
            writer.finish();
            auto kept = control->settle(std::move(port));
            if (!kept) {
                reason = "stopped";
                break;
            }
            port = std::move(*kept);
            // A finished writer cannot run again, so a reader that keeps its port gets a new one.
            writer = WriterThread(port, poll);
            continue;
        }
        auto got = platform::read_port(port.fd(), buffer, control->wake_fd(), std::chrono::milliseconds(300));
        if (!got) {
            int e = got.error().error;
            // These only mean that nothing was read this time; going round again also looks at
            // needs_attention.
            if (e == EAGAIN || e == EINTR || e == ETIMEDOUT) continue;
            reason = "the port failed: " + got.error().text;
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
}

}  // namespace

Result<void> start_serial_reader(ReaderSlot& slot, platform::SerialPort port, ChannelPtr channel,
                                 std::optional<PollRequest> poll, std::string_view internal_code) {
    // Reads the device number, so it must come before the port is moved into the thread.
    auto control = std::make_shared<ReaderControl>(port.device());
    try {
        start_thread(serial_line_reader, std::move(port), control, std::move(channel), std::move(poll)).detach();
    } catch (const std::system_error& e) {
        return fail(internal_code, std::string("could not start the reader: ") + e.what());
    }
    // Done only once the thread exists, so a failed start leaves the slot as it was. Replacing
    // also stops the previous reader, which ends its wait in settle if it had lent this port.
    slot.replace(std::move(control));
    return {};
}

}  // namespace qpos
