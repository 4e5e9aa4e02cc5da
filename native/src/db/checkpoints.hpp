#pragma once
// Folding the write-ahead log into the database file on a connection and a
// thread of its own, so no page transaction pays for it; only a log that has
// run far ahead is folded in the commit that finds it so.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "db/connection.hpp"

namespace qpos {

struct CheckpointLimits {
    int start_frames = 1000;   // the engine's own default for its automatic checkpoint
    int most_frames = 10'000;  // about 40 MB of log: folded in the commit itself
};

class BackgroundCheckpoints {
public:
    // `folder` is a second keyed connection to the same file as `main`.
    BackgroundCheckpoints(sqlite3* main, std::unique_ptr<Database> folder, CheckpointLimits limits);
    ~BackgroundCheckpoints();
    BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
    BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

    // Held, no background fold runs: for a fold on the main connection.
    std::unique_lock<std::mutex> pause() { return std::unique_lock(fold_); }
    // Folds done in the background so far (for tests and benches).
    std::uint64_t folds() const;

private:
    static int committed(void* self, sqlite3* db, const char* name, int frames);
    void run();

    sqlite3* main_;
    std::unique_ptr<Database> folder_;
    CheckpointLimits limits_;
    std::mutex fold_;  // held for every fold of either connection
    mutable std::mutex state_;
    std::condition_variable wake_;
    std::uint64_t asked_ = 0, taken_ = 0, folds_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qpos
