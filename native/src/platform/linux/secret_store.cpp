/*
 * Keeps named secrets in the desktop's secret service through libsecret. Reading several names
 * runs in up to three exchanges, each waited for in full: search for all names at once, unlock
 * what is locked, then fetch the secrets found in one call. The calls are asynchronous but run on
 * a main context private to the read, so the method itself blocks like the others. Reads and
 * writes first insist on an encrypted session, and one mutex lets a single operation through at a
 * time. The small deleter types give each GLib object an owner, so early returns free everything.
 */
#include "platform/secret_store.hpp"

#include <algorithm>
#include <mutex>

// The item-path calls, which let one exchange fetch several entries.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace qpos {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorOwner = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ServiceOwner = std::unique_ptr<SecretService, GObjectUnref>;
using AsyncResultOwner = std::unique_ptr<GAsyncResult, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Secret values in it live in libsecret's secure memory, wiped when freed.
using HashTableOwner = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

struct StrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvOwner = std::unique_ptr<gchar*, StrvFree>;

std::string error_text(GError* e) { return e && e->message ? e->message : "the secret store failed"; }

// A main context of the calling thread's own for the time of one read, so
// several calls can be in flight at once and their replies land here only.
class PrivateContext {
public:
    // Asynchronous calls report to the context that is the thread's default when they start, so
    // this object must exist before the first call. It must be destroyed on the same thread, since
    // the pop works on that thread's own stack.
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    // Every call started must have answered before the read goes on.
    void wait_for(std::span<const AsyncResultOwner> results) {
        // A null slot is a call still in flight. Each iteration sleeps until something arrives;
        // returning early would let a late reply write into a slot that is already gone.
        while (!std::ranges::all_of(results, [](const auto& r) { return r != nullptr; }))
            g_main_context_iteration(context_, TRUE);
    }

private:
    GMainContext* context_;
};

void keep_result(GObject*, GAsyncResult* result, gpointer slot) {
    // The result is only lent for the length of the callback, so a reference is taken to keep it
    // for the finish call.
    static_cast<AsyncResultOwner*>(slot)->reset(G_ASYNC_RESULT(g_object_ref(result)));
}

// One schema named by the application identifier; the entry name is its only
// attribute, so each name is exactly one entry.
class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {
        schema_ = SecretSchema{};
        // The schema borrows this text, so service_ must stay unchanged for as long as the store
        // lives.
        schema_.name = service_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The entry with a null name ends the attribute list.
        schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    std::expected<std::optional<std::string>, std::string> read(std::string_view name) override {
        return read_as_many(name);
    }

    // All searches go out at once, then one GetSecrets carries just the
    // entries found, over the encrypted session.
    std::expected<std::vector<std::optional<std::string>>, std::string> read_many(
        std::span<const std::string_view> names) override {
        // One slot for each name, in the order asked. A slot left empty means there is no such
        // entry or it holds no text; that is not an error.
        std::vector<std::optional<std::string>> values(names.size());
        if (names.empty()) return values;
        std::lock_guard lock(mutex_);
        auto opened = encrypted_service();
        if (!opened) return std::unexpected(std::move(opened.error()));
        ServiceOwner service = std::move(*opened);
        GError* raw = nullptr;

        std::vector<HashTableOwner> attributes;
        for (auto name : names) {
            std::string n(name);
            attributes.emplace_back(secret_attributes_build(&schema_, "name", n.c_str(), nullptr));
            if (!attributes.back()) return std::unexpected("not a valid entry name: " + n);
        }
        PrivateContext context;
        // Sized before any call starts, because each callback holds the address of its slot and a
        // growing vector would move them.
        std::vector<AsyncResultOwner> searched(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            secret_service_search_for_dbus_paths(service.get(), &schema_, attributes[i].get(), nullptr, keep_result,
                                                 &searched[i]);
        context.wait_for(searched);

        // As a single look-up does: the first unlocked entry, else the first
        // locked one after unlocking it.
        std::vector<StrvOwner> found;
        std::vector<const gchar*> paths(names.size(), nullptr), locked_paths;
        // The first failure is kept while the remaining searches are finished, and then fails the
        // whole read.
        std::optional<std::string> failure;
        for (std::size_t i = 0; i < names.size(); ++i) {
            gchar** unlocked = nullptr;
            gchar** locked = nullptr;
            // GLib wants a null error pointer going into each call, and the owner has taken over
            // the previous error.
            raw = nullptr;
            bool ok = secret_service_search_for_dbus_paths_finish(service.get(), searched[i].get(), &unlocked, &locked,
                                                                  &raw);
            ErrorOwner search_error(raw);
            // Both arrays are owned even when the search failed or returned null. `paths` and
            // `locked_paths` point into their strings, so `found` has to outlive both; its own
            // growth moves just the owners, not the strings.
            found.emplace_back(unlocked);
            found.emplace_back(locked);
            if (!ok) {
                if (!failure) failure = error_text(search_error.get());
            } else if (unlocked && unlocked[0]) {
                paths[i] = unlocked[0];
            } else if (locked && locked[0]) {
                paths[i] = locked[0];
                locked_paths.push_back(locked[0]);
            }
        }
        if (failure) return std::unexpected(std::move(*failure));

        if (!locked_paths.empty()) {
            // The call takes a null-terminated array. All locked entries go into one request, so
            // the user is not asked through a separate call for each.
            locked_paths.push_back(nullptr);
            std::vector<AsyncResultOwner> unlocked(1);
            secret_service_unlock_dbus_paths(service.get(), locked_paths.data(), nullptr, keep_result, &unlocked[0]);
            context.wait_for(unlocked);
            gchar** done = nullptr;
            raw = nullptr;
            (void)secret_service_unlock_dbus_paths_finish(service.get(), unlocked[0].get(), &done, &raw);
            StrvOwner done_owner(done);
            ErrorOwner unlock_error(raw);
            // Just an error ends the read here; the number of entries unlocked is not looked at.
            if (unlock_error) return std::unexpected(error_text(unlock_error.get()));
        }

        std::vector<const gchar*> wanted;
        // A name asked twice leads to the same path twice. It is fetched once, and the loop at the
        // end fills both slots from the one result.
        for (auto path : paths)
            if (path && std::ranges::none_of(wanted, [&](const gchar* w) { return g_str_equal(w, path); }))
                wanted.push_back(path);
        // Nothing was found, so the fetch is skipped and every slot stays empty.
        if (wanted.empty()) return values;
        wanted.push_back(nullptr);
        std::vector<AsyncResultOwner> fetched(1);
        secret_service_get_secrets_for_dbus_paths(service.get(), wanted.data(), nullptr, keep_result, &fetched[0]);
        context.wait_for(fetched);
        raw = nullptr;
        HashTableOwner secrets(secret_service_get_secrets_for_dbus_paths_finish(service.get(), fetched[0].get(), &raw));
        ErrorOwner fetch_error(raw);
        if (!secrets) return std::unexpected(error_text(fetch_error.get()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!paths[i]) continue;
            // The table still owns this value, so its text is copied out before the table is freed
            // on return.
            auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), paths[i]));
            // Only text entries are passwords; anything else reads as absent.
            if (const gchar* text = value ? secret_value_get_text(value) : nullptr) values[i] = std::string(text);
        }
        return values;
    }

    std::expected<void, std::string> write(std::string_view name, std::string_view value) override {
        std::string n(name), v(value);
        // The label is what a keyring manager shows; look-ups go by the "name" attribute instead.
        std::string label = service_ + " " + n;
        std::lock_guard lock(mutex_);
        auto service = encrypted_service();
        if (!service) return std::unexpected(std::move(service.error()));
        HashTableOwner attributes(secret_attributes_build(&schema_, "name", n.c_str(), nullptr));
        if (!attributes) return std::unexpected("not a valid entry name: " + n);
        // The length -1 means up to the terminating null. The "text/plain" type matters to
        // read_many, since secret_value_get_text returns null for other types.
        std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_value_new(v.c_str(), -1, "text/plain"));
        GError* raw = nullptr;
        // Storing under attributes that already match an entry in the collection updates that
        // entry, so a second write replaces the first.
        gboolean ok = secret_service_store_sync(service->get(), &schema_, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), secret.get(), nullptr, &raw);
        ErrorOwner error(raw);
        if (error || !ok) return std::unexpected(error_text(error.get()));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view name) override {
        std::string n(name);
        std::lock_guard lock(mutex_);
        // No secret crosses the bus here, so no encrypted session is asked for. The call's own
        // result only says whether something was removed; with that ignored, removing a missing
        // entry succeeds.
        GError* raw = nullptr;
        (void)secret_password_clear_sync(&schema_, nullptr, &raw, "name", n.c_str(), nullptr);
        ErrorOwner error(raw);
        if (error) return std::unexpected(error_text(error.get()));
        return {};
    }

private:
    // libsecret falls back to a plain session when the service offers no
    // other; secrets would then cross the bus in the clear, either way.
    std::expected<ServiceOwner, std::string> encrypted_service() {
        GError* raw = nullptr;
        // The flag has the session opened before this returns; without one there would be no
        // algorithms to read below. The service object is shared within the process, and the owner
        // drops just this reference.
        ServiceOwner service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorOwner error(raw);
        if (!service) return std::unexpected(error_text(error.get()));
        const gchar* algorithms = secret_service_get_session_algorithms(service.get());
        if (!algorithms || std::string_view(algorithms) == "plain")
            return std::unexpected(std::string("the secret service offers no encrypted session"));
        return service;
    }

    std::string service_;
    SecretSchema schema_;
    // libsecret's shared service object is not meant for concurrent sync calls.
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SecretStore> make_system_secret_store(std::string service) {
    return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace qpos
