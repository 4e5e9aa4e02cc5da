#include "app/crash.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <backtrace.h>

#include "core/logger.hpp"
#include "platform/threads.hpp"

namespace qpos {

namespace {

// Everything the handlers touch is static storage filled before they can run:
// the crash path allocates nothing and calls only async-signal-safe functions.
constexpr std::size_t path_capacity = 4096;
constexpr std::size_t keep_reports = 10;

struct FatalSignal {
    int number;
    std::string_view name;
    std::string_view meaning;
};
constexpr FatalSignal fatal_signals[] = {
    {SIGSEGV, "SIGSEGV", "segmentation fault"}, {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic error"},     {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "aborted"},
};

struct Settings {
    std::atomic<int> state{0};  // 0 unset, 1 being written, 2 set
    char folder[path_capacity]{};
    char version[128]{};
};
Settings settings;

char os_line[128] = "os: linux unknown\n";
char process_name[17]{};
std::terminate_handler previous_terminate = nullptr;
struct sigaction previous_actions[std::size(fatal_signals)];
alignas(8) char listing[16 * 1024];
char folder_scratch[path_capacity];

// One report per process. A second thread that fails meanwhile gives the first
// a moment to finish; a thread that fails inside its own report never waits.
std::atomic<pid_t> reporter{0};
std::atomic<bool> report_finished{false};

// Source places from the debug info; this library reads it without malloc, so
// it may run inside a signal handler once its state exists.
backtrace_state* symbolizer = nullptr;

// A failed assert, recorded before the abort it ends in.
struct Assertion {
    std::atomic<bool> failed{false};
    char expression[512]{};
    char place[path_capacity]{};
};
Assertion assertion;

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool claim_report() {
    pid_t self = current_tid();
    pid_t holder = 0;
    if (reporter.compare_exchange_strong(holder, self)) return true;
    if (holder == self) return false;
    for (int i = 0; i < 200 && !report_finished.load(); ++i) {
        timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

template <std::size_t N>
class FixedText {
public:
    FixedText& add(std::string_view text) {
        std::size_t n = std::min(text.size(), N - 1 - size_);
        std::memcpy(buf_ + size_, text.data(), n);
        size_ += n;
        return *this;
    }
    FixedText& add_number(std::uint64_t value, unsigned base = 10) {
        char digits[24];
        std::size_t k = 0;
        do {
            digits[k++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value > 0);
        while (k > 0) add(std::string_view(&digits[--k], 1));
        return *this;
    }
    std::string_view view() const { return {buf_, size_}; }
    // NUL-terminated, for system calls; add() always leaves the byte for it.
    const char* c_str() {
        buf_[size_] = '\0';
        return buf_;
    }

private:
    char buf_[N];
    std::size_t size_ = 0;
};

class ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}
    ReportWriter& put(std::string_view text) {
        while (ok_ && !text.empty()) {
            ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok_ = false;
            else text.remove_prefix(static_cast<std::size_t>(n));
        }
        return *this;
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = true;
};

using PlaceText = FixedText<path_capacity>;

// The program's own machine code, as the linker marks it.
extern "C" char __executable_start;
extern "C" char etext;

// The innermost frame of the program's own code (outside this file and the
// system's headers), else any frame with a source place.
struct PlaceSearch {
    PlaceText own;
    PlaceText any;
    bool found_own = false;
    bool found_any = false;
};

int on_frame(void* data, uintptr_t pc, const char* file, int line, const char*) {
    auto* search = static_cast<PlaceSearch*>(data);
    if (!file || line <= 0 || std::string_view(file).ends_with("app/crash.cpp")) return 0;
    bool own = pc >= reinterpret_cast<uintptr_t>(&__executable_start) && pc < reinterpret_cast<uintptr_t>(&etext);
    bool system = !own || std::string_view(file).starts_with("/usr/");
    PlaceText& text = system ? search->any : search->own;
    if (system && search->found_any) return 0;
    text.add(file).add(":").add_number(static_cast<std::uint64_t>(std::max(line, 0)));
    (system ? search->found_any : search->found_own) = true;
    return system ? 0 : 1;
}

void ignore_error(void*, const char*, int) {}

// "file:line" of the place that failed, or "unknown".
void failing_place(PlaceText& out) {
    PlaceSearch search;
    if (symbolizer) backtrace_full(symbolizer, 0, on_frame, ignore_error, &search);
    out.add(search.found_own ? search.own.view() : search.found_any ? search.any.view() : "unknown");
}

bool make_folders(const char* path) {
    std::size_t n = std::strlen(path);
    std::memcpy(folder_scratch, path, n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        if (folder_scratch[i] != '/' && folder_scratch[i] != '\0') continue;
        char kept = folder_scratch[i];
        folder_scratch[i] = '\0';
        if (::mkdir(folder_scratch, 0700) != 0 && errno != EEXIST) return false;
        folder_scratch[i] = kept;
    }
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

template <class F>
void for_each_name(int dir, F&& visit) {
    if (::lseek(dir, 0, SEEK_SET) != 0) return;
    for (;;) {
        ssize_t n = ::getdents64(dir, listing, sizeof listing);
        if (n <= 0) return;
        for (ssize_t off = 0; off < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + off);
            visit(static_cast<const char*>(entry->d_name));
            off += entry->d_reclen;
        }
    }
}

// Two passes over the listing: find the tenth-highest name, then delete the
// reports below it. No list of names is ever built.
void prune_open_folder(int dir) {
    char newest[keep_reports][256];
    std::size_t kept = 0, total = 0;
    for_each_name(dir, [&](const char* name) {
        if (!is_crash_file(name)) return;
        ++total;
        std::size_t pos = kept;
        while (pos > 0 && std::strcmp(name, newest[pos - 1]) > 0) --pos;
        if (pos >= keep_reports) return;
        for (std::size_t i = std::min(kept, keep_reports - 1); i > pos; --i) std::memcpy(newest[i], newest[i - 1], 256);
        std::size_t len = std::min<std::size_t>(std::strlen(name), 255);
        std::memcpy(newest[pos], name, len);
        newest[pos][len] = '\0';
        if (kept < keep_reports) ++kept;
    });
    if (total <= keep_reports) return;
    for_each_name(dir, [&](const char* name) {
        if (is_crash_file(name) && std::strcmp(name, newest[keep_reports - 1]) < 0) ::unlinkat(dir, name, 0);
    });
}

std::string_view thread_name(std::array<char, 17>& buf) {
    if (current_tid() == ::getpid()) return "main";
    buf.fill('\0');
    // A thread nobody named carries the process name it inherited.
    if (::prctl(PR_GET_NAME, buf.data()) != 0 || buf[0] == '\0' || std::strcmp(buf.data(), process_name) == 0)
        return "unnamed";
    return buf.data();
}

void write_report(std::string_view location, std::string_view message) {
    if (settings.state.load(std::memory_order_acquire) != 2) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t ms = now.tv_sec < 0 ? 0 : now.tv_sec * 1000 + now.tv_nsec / 1'000'000;

    if (!make_folders(settings.folder)) return;
    int dir = ::open(settings.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    FixedText<64> name;
    name.add("crash-").add_number(static_cast<std::uint64_t>(ms)).add(".txt");
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = false;
    if (fd >= 0) {
        std::array<char, timestamp_capacity> time;
        std::array<char, 17> thread;
        ReportWriter out(fd);
        out.put("Quillmere POS crash report\ntime: ").put({time.data(), format_timestamp_to(ms, time)});
        out.put("\nversion: ").put(settings.version[0] ? settings.version : "?").put("\n").put(os_line);
        out.put("thread: ").put(thread_name(thread)).put("\nlocation: ").put(location);
        out.put("\nmessage: ").put(message).put("\n\nstack:\n");
        void* frames[128];
        int depth = ::backtrace(frames, 128);
        if (out.ok()) ::backtrace_symbols_fd(frames, depth, fd);
        written = out.ok();
        ::close(fd);
    }
    if (written) prune_open_folder(dir);
    ::close(dir);
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
    int saved_errno = errno;
    std::size_t index = 0;
    while (fatal_signals[index].number != number) ++index;
    const FatalSignal& sig = fatal_signals[index];
    if (claim_report()) {
        FixedText<640> message;
        PlaceText place;
        if (number == SIGABRT && assertion.failed.load()) {
            message.add("assertion failed: ").add(assertion.expression);
            place.add(assertion.place);
        } else {
            message.add("fatal signal ").add(sig.name).add(" (").add(sig.meaning).add(")");
            if (info && info->si_code > 0 && number != SIGABRT)
                message.add(" at 0x").add_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
            failing_place(place);
        }
        write_report(place.view(), message.view());
        report_finished.store(true);
    }
    ::sigaction(number, &previous_actions[index], nullptr);
    // A fault comes back when the instruction runs again; a sent signal must be
    // sent again, and stays pending until this handler returns.
    if (!info || info->si_code <= 0) ::raise(number);
    errno = saved_errno;
}

std::string exception_text() {
    auto current = std::current_exception();
    if (!current) return "(no message)";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        if (text) return text;
    } catch (...) {
    }
    return "(no message)";
}

[[noreturn]] void on_terminate() {
    if (claim_report()) {
        try {
            // Reports travel in diagnostics exports: the message is cleaned and
            // redacted like a log line.
            // An exception nobody catches ends here before unwinding: its thrower is still on the stack.
            PlaceText place;
            failing_place(place);
            write_report(place.view(), redact_tokens(clean_log_message(exception_text())));
        } catch (...) {
        }
        report_finished.store(true);
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

void prepare_static_texts() {
    void* frame[1];
    ::backtrace(frame, 1);  // loads the unwinder now rather than inside a crash

    utsname u{};
    if (::uname(&u) == 0) {
        FixedText<sizeof os_line> line;
        line.add("os: linux ").add(u.machine).add("\n");
        std::memcpy(os_line, line.c_str(), line.view().size() + 1);
    }
    std::string comm;
    std::ifstream("/proc/self/comm") >> comm;
    std::memcpy(process_name, comm.data(), std::min<std::size_t>(comm.size(), sizeof process_name - 1));
}

}  // namespace

void prune_crash_reports(const std::filesystem::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    prune_open_folder(dir);
    ::close(dir);
}

void set_crash_settings(const std::filesystem::path& folder, std::string_view version) {
    const std::string& text = folder.native();
    if (text.empty() || text.size() >= path_capacity) return;
    int unset = 0;
    if (!settings.state.compare_exchange_strong(unset, 1)) return;
    std::memcpy(settings.folder, text.c_str(), text.size() + 1);
    std::size_t n = std::min(version.size(), sizeof settings.version - 1);
    std::memcpy(settings.version, version.data(), n);
    settings.version[n] = '\0';
    settings.state.store(2, std::memory_order_release);
}

void install_crash_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        prepare_static_texts();
        use_own_signal_stack();
        symbolizer = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
        previous_terminate = std::set_terminate(on_terminate);
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
            ::sigaction(fatal_signals[i].number, &action, &previous_actions[i]);
    });
}

}  // namespace qpos

// Interposes the C library's assert failure: records what failed and where,
// then says and does what the library would.
extern "C" void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) noexcept {
    using namespace qpos;
    if (!assertion.failed.exchange(true)) {
        FixedText<sizeof assertion.expression> what;
        what.add(expression ? expression : "");
        std::memcpy(assertion.expression, what.c_str(), what.view().size() + 1);
        PlaceText where;
        where.add(file ? file : "unknown").add(":").add_number(line);
        std::memcpy(assertion.place, where.c_str(), where.view().size() + 1);
    }
    FixedText<2048> notice;
    notice.add(program_invocation_short_name).add(": ").add(file ? file : "").add(":").add_number(line).add(": ");
    if (function) notice.add(function).add(": ");
    notice.add("Assertion `").add(expression ? expression : "").add("' failed.\n");
    (void)!::write(2, notice.view().data(), notice.view().size());
    std::abort();
}
