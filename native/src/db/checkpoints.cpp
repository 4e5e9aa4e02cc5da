#include "db/checkpoints.hpp"

#include <string>

#include "platform/threads.hpp"

namespace qpos {

BackgroundCheckpoints::BackgroundCheckpoints(sqlite3* main, std::unique_ptr<Database> folder, CheckpointLimits limits)
    : main_(main), folder_(std::move(folder)), limits_(limits) {
    // After a long run ahead the log file shrinks back to a couple of folds' worth.
    sqlite3_int64 frame_bytes = 4096 + 24;
    if (auto page = folder_->host_value("PRAGMA page_size"); page && *page) {
        const Json& v = **page;
        if (v.is_number_integer()) frame_bytes = v.get<std::int64_t>() + 24;
        else if (v.is_string()) frame_bytes = std::stoll(v.get<std::string>()) + 24;
    }
    std::string limit = "PRAGMA journal_size_limit = " + std::to_string(2 * limits_.start_frames * frame_bytes);
    (void)sqlite3_exec(main_, limit.c_str(), nullptr, nullptr, nullptr);
    // Replaces the engine's automatic checkpoint on this connection.
    sqlite3_wal_hook(main_, &BackgroundCheckpoints::committed, this);
    thread_ = start_thread([this] { run(); });
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
    sqlite3_wal_hook(main_, nullptr, nullptr);
    {
        std::lock_guard lock(state_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::uint64_t BackgroundCheckpoints::folds() const {
    std::lock_guard lock(state_);
    return folds_;
}

// Runs inside the main connection's commit, under the database lock.
int BackgroundCheckpoints::committed(void* self_ptr, sqlite3* db, const char*, int frames) {
    auto& self = *static_cast<BackgroundCheckpoints*>(self_ptr);
    if (frames >= self.limits_.most_frames) {
        // The background folds have fallen behind a run of writes with no
        // pause: fold all of it now, and the next write starts the log afresh.
        std::lock_guard fold(self.fold_);
        (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (frames >= self.limits_.start_frames) {
        {
            std::lock_guard lock(self.state_);
            ++self.asked_;
        }
        self.wake_.notify_one();
    }
    return SQLITE_OK;
}

void BackgroundCheckpoints::run() {
    for (;;) {
        {
            std::unique_lock lock(state_);
            wake_.wait(lock, [&] { return stopping_ || asked_ != taken_; });
            if (stopping_) return;
            taken_ = asked_;
        }
        // Passive: it copies what no reader still needs and never waits for
        // the main connection, which goes on committing meanwhile. Once all is
        // copied, the next write starts the log from its beginning.
        {
            std::lock_guard fold(fold_);
            (void)sqlite3_wal_checkpoint_v2(folder_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        std::lock_guard lock(state_);
        ++folds_;
    }
}

}  // namespace qpos
