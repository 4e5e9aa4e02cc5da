/*
 * Sends raw documents to CUPS queues and condenses a queue's state into one word of printer_status
 * bits. print_raw_job, printer_status_word and printer_names each open their own scheduler
 * connection, which Http closes on return. A queue name must pass usable_queue_name before
 * query_queue builds a URI from it. A job is created, started, written and finished in that order,
 * and a failure after creation cancels it.
 */
#include "platform/spooler.hpp"

#include <memory>

#include <cups/cups.h>

namespace qpos::platform {

namespace {

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

Http connect_scheduler() {
    // Connecting may take at most 5000 ms; the result is empty when the scheduler cannot be
    // reached.
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
    // Without a callback a time-out ends the request instead of waiting on.
    if (http) httpSetTimeout(http.get(), 30.0, nullptr, nullptr);
    return http;
}

// The page's text goes into a request path: anything the scheduler would
// never accept in a queue name cannot name one.
bool usable_queue_name(std::string_view name) {
    if (name.empty() || name.size() > 127) return false;
    // The unsigned type matters: as signed char, the bytes of UTF-8 names from 0x80 up would be
    // negative and fail the test against 0x20.
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '#' || c == '?' || c == '\'' || c == '"') return false;
    return true;
}

// The defaults describe an idle queue that accepts jobs, so an attribute absent from the answer
// sets no status bit.
struct QueueState {
    int state = 3;
    std::vector<std::string> reasons;
    bool accepting = true;
};

std::optional<QueueState> query_queue(http_t* http, const std::string& name) {
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                         name.c_str()) < HTTP_URI_STATUS_OK)
        return std::nullopt;
    // cupsDoRequest frees the request, so it must not be held in an Ipp; only the response needs
    // an owner.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"};
    // The 3 is the length of wanted and has to change with it.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    Ipp response(cupsDoRequest(http, request, "/"));
    // Status codes up to this one are the successful ones, including answers where some attributes
    // were ignored or conflicted.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
    QueueState out;
    if (auto* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) out.state = ippGetInteger(a, 0);
    if (auto* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char* r = ippGetString(a, i, nullptr)) out.reasons.emplace_back(r);
    if (auto* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        out.accepting = ippGetBoolean(a, 0);
    return out;
}

// list and count must be set together, since the destructor passes both to cupsFreeDests.
struct Dests {
    cups_dest_t* list = nullptr;
    int count = 0;
    ~Dests() { cupsFreeDests(count, list); }
};

// Uses a fresh connection because the caller's may be stuck in an unfinished upload. The result is
// dropped: the caller is already reporting the first failure.
void cancel_job(const std::string& name, int job) {
    if (auto http = connect_scheduler()) (void)cupsCancelJob2(http.get(), name.c_str(), job, 0);
}

// The text is the library's latest error, so this must run before another CUPS call replaces it.
// Code 0 marks a failure that has no errno value.
std::unexpected<SystemError> spool_failure(std::string_view step) {
    const char* text = cupsLastErrorString();
    return std::unexpected(SystemError{step, 0, text ? text : ""});
}

}  // namespace

// Bits add up. State 5 with media-empty-error and toner-low-warning gives paused and paper_out;
// the toner warning matches no case and sets nothing.
std::uint32_t status_word_from_queue(int state, const std::vector<std::string>& reasons, bool accepting) {
    namespace s = printer_status;
    std::uint32_t word = 0;
    if (state == 4) word |= s::printing;
    if (state == 5) word |= s::paused;
    if (!accepting) word |= s::not_available;
    for (const auto& reason : reasons) {
        std::string_view r = reason;
        // The scheduler's own word for a printer that does not answer.
        if (r == "offline-report") {
            word |= s::offline;
            continue;
        }
        if (r.ends_with("-report")) continue;  // information only
        // Noted before the suffix is cut off, so that an unknown reason still sets the error bit
        // if it ended in -error.
        bool is_error = r.ends_with("-error");
        for (std::string_view severity : {"-error", "-warning"})
            if (r.ends_with(severity)) r.remove_suffix(severity.size());
        if (r == "media-empty" || r == "media-needed") word |= s::paper_out;
        else if (r == "media-jam") word |= s::paper_jam;
        else if (r == "door-open" || r == "cover-open" || r == "interlock-open") word |= s::door_open;
        else if (r == "offline" || r == "shutdown") word |= s::offline;
        else if (r == "paused" || r == "moving-to-paused") word |= s::paused;
        else if (r == "user-intervention-required") word |= s::user_intervention;
        else if (is_error) word |= s::error;
    }
    return word;
}

SystemResult<void> print_raw_job(std::string_view printer, std::string_view title, std::span<const std::uint8_t> bytes) {
    std::string name(printer);
    if (!usable_queue_name(name)) return spool_failure(spool_step::find_printer);
    auto http = connect_scheduler();
    // Asking for the queue first lets a missing one fail as find_printer instead of create_job.
    if (!http || !query_queue(http.get(), name)) return spool_failure(spool_step::find_printer);
    std::string doc(title);
    int job = cupsCreateJob(http.get(), name.c_str(), doc.c_str(), 0, nullptr);
    if (job <= 0) return spool_failure(spool_step::create_job);
    // The raw format asks for the bytes to be passed on unconverted, and the final 1 marks this as
    // the job's last document. CONTINUE means the scheduler is ready for the data.
    if (cupsStartDocument(http.get(), name.c_str(), job, doc.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        // Taken before cancel_job, whose own CUPS calls would overwrite the error text.
        auto failure = spool_failure(spool_step::start_document);
        cancel_job(name, job);
        return failure;
    }
    if (cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) != HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(http.get(), name.c_str()) > IPP_STATUS_OK_CONFLICTING) {
        auto failure = spool_failure(spool_step::write_document);
        // Closes the connection with its half-sent request before the cancel goes out over a new
        // one.
        http.reset();
        cancel_job(name, job);
        return failure;
    }
    return {};
}

// An unusable name, an unreachable scheduler and a queue that gives no valid answer all yield
// nullopt; a word of 0 means a queue with nothing to report.
std::optional<std::uint32_t> printer_status_word(std::string_view printer) {
    std::string name(printer);
    if (!usable_queue_name(name)) return std::nullopt;
    auto http = connect_scheduler();
    if (!http) return std::nullopt;
    auto queue = query_queue(http.get(), name);
    if (!queue) return std::nullopt;
    return status_word_from_queue(queue->state, queue->reasons, queue->accepting);
}

std::optional<std::vector<std::string>> printer_names() {
    auto http = connect_scheduler();
    if (!http) return std::nullopt;
    Dests dests;
    dests.count = cupsGetDests2(http.get(), &dests.list);
    std::vector<std::string> names;
    // An entry with an instance is a saved set of options for a queue, so listing it would repeat
    // that queue's name.
    for (int i = 0; i < dests.count; ++i)
        if (!dests.list[i].instance && dests.list[i].name) names.emplace_back(dests.list[i].name);
    // No queues at all is an answer, not a failure.
    if (dests.count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return std::nullopt;
    return names;
}

}  // namespace qpos::platform
