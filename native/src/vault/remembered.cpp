/*
 * Keeps three entries of another SecretStore in memory so that repeated reads need not reach it. A
 * read is answered from memory only when every asked name is known; otherwise one read of the
 * inner store answers it and refills the memory. Writes and deletes forget the entry before
 * touching the inner store. The mutex guards the memory and is not held during inner calls, so
 * generation_ tells a finished read whether its values may already be out of date.
 */
#include <array>
#include <mutex>

#include <openssl/crypto.h>

#include "vault/vault.hpp"

namespace qpos {

namespace {

// What every request and socket run reads; the device key is read only for a
// token refresh and stays in the store alone.
constexpr std::array<std::string_view, 3> remembered_names = {"server_origin", "device_id", "device_token"};

// The answer indexes known_; nullopt means the name, device_key for one, is never kept.
std::optional<std::size_t> slot_of(std::string_view name) {
    for (std::size_t i = 0; i < remembered_names.size(); ++i)
        if (remembered_names[i] == name) return i;
    return std::nullopt;
}

// Known: the outer optional; stored: the inner one.
using Remembered = std::optional<std::optional<std::string>>;

void wipe(Remembered& entry) {
    // Overwrites the bytes before the string frees them; an ordinary fill just before a release
    // could be optimised away.
    if (entry && *entry) OPENSSL_cleanse((*entry)->data(), (*entry)->size());
    entry.reset();
}

class RememberingStore final : public SecretStore {
public:
    explicit RememberingStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
    ~RememberingStore() override { forget_all(); }

    std::expected<std::optional<std::string>, std::string> read(std::string_view name) override {
        return read_as_many(name);
    }

    std::expected<std::vector<std::optional<std::string>>, std::string> read_many(
        std::span<const std::string_view> names) override {
        std::uint64_t generation;
        bool any_remembered = false;
        {
            std::lock_guard lock(mutex_);
            std::vector<std::optional<std::string>> values;
            bool all_known = true;
            for (auto name : names) {
                auto slot = slot_of(name);
                any_remembered = any_remembered || slot;
                // One unknown name sends the whole request to the inner store, so the values of
                // one answer are not mixed from memory and store.
                if (!slot || !known_[*slot]) {
                    all_known = false;
                    break;
                }
                values.push_back(*known_[*slot]);
            }
            if (all_known) return values;
            // Taken under the same lock as the lookup and before the inner read, so any later
            // change shows as a different number.
            generation = generation_;
        }
        // The loop above stops at the first name it can't answer: for device_key, device_id it has
        // not yet looked at device_id.
        if (!any_remembered)
            for (auto name : names) any_remembered = any_remembered || slot_of(name);

        // One exchange brings the asked names and every remembered one.
        std::vector<std::string_view> asked(names.begin(), names.end());
        // Extra names go behind the asked ones. A request for device_key and device_id grows to
        // four names, and the resize at the end cuts the answer back to the first two.
        if (any_remembered)
            for (auto name : remembered_names)
                if (std::ranges::find(asked, name) == asked.end()) asked.push_back(name);
        auto values = inner_->read_many(asked);

        std::lock_guard lock(mutex_);
        if (!values) {
            forget_locked();
            return values;
        }
        // A write or delete since the read began holds the newer truth.
        if (generation == generation_ && values->size() == asked.size())
            for (std::size_t i = 0; i < asked.size(); ++i)
                if (auto slot = slot_of(asked[i])) {
                    wipe(known_[*slot]);
                    known_[*slot] = (*values)[i];
                }
        values->resize(names.size());
        return values;
    }

    std::expected<void, std::string> write(std::string_view name, std::string_view value) override {
        auto slot = slot_of(name);
        forget(slot);
        auto written = inner_->write(name, value);
        std::lock_guard lock(mutex_);
        // Counted again after the store changed: a read that began between forget and this point
        // may carry the old value and must not keep it.
        ++generation_;
        // After a failed write the store's content is uncertain, so all entries are forgotten, not
        // just this one.
        if (!written) forget_locked();
        else if (slot) known_[*slot] = std::optional<std::string>(std::string(value));
        return written;
    }

    std::expected<void, std::string> remove(std::string_view name) override {
        auto slot = slot_of(name);
        forget(slot);
        auto removed = inner_->remove(name);
        std::lock_guard lock(mutex_);
        // The entry is left unknown rather than known to be absent, so the next read asks the
        // inner store.
        ++generation_;
        if (!removed) forget_locked();
        return removed;
    }

private:
    // Before the store is changed, so no read that began earlier can put the
    // old value back.
    void forget(std::optional<std::size_t> slot) {
        std::lock_guard lock(mutex_);
        ++generation_;
        if (slot) wipe(known_[*slot]);
    }
    void forget_all() {
        std::lock_guard lock(mutex_);
        forget_locked();
    }
    // The caller must hold mutex_, which can't be locked twice by one thread.
    void forget_locked() {
        ++generation_;
        for (auto& entry : known_) wipe(entry);
    }

    std::shared_ptr<SecretStore> inner_;
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::array<Remembered, remembered_names.size()> known_;
};

}  // namespace

std::shared_ptr<SecretStore> remembering_pairing(std::shared_ptr<SecretStore> store) {
    return std::make_shared<RememberingStore>(std::move(store));
}

}  // namespace qpos
