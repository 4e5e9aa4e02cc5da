#include "platform/secret_store.hpp"

#include <mutex>

#include <libsecret/secret.h>

namespace qpos {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorOwner = std::unique_ptr<GError, GErrorFree>;

struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordOwner = std::unique_ptr<gchar, PasswordFree>;

std::string error_text(GError* e) { return e && e->message ? e->message : "the secret store failed"; }

// One schema named by the application identifier; the entry name is its only
// attribute, so each name is exactly one entry.
class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {
        schema_ = SecretSchema{};
        schema_.name = service_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    std::expected<std::optional<std::string>, std::string> read(std::string_view name) override {
        std::string n(name);
        std::lock_guard lock(mutex_);
        GError* raw = nullptr;
        PasswordOwner value(secret_password_lookup_sync(&schema_, nullptr, &raw, "name", n.c_str(), nullptr));
        ErrorOwner error(raw);
        if (error) return std::unexpected(error_text(error.get()));
        if (!value) return std::optional<std::string>{};
        return std::optional<std::string>(value.get());
    }

    std::expected<void, std::string> write(std::string_view name, std::string_view value) override {
        std::string n(name), v(value);
        std::string label = service_ + " " + n;
        std::lock_guard lock(mutex_);
        GError* raw = nullptr;
        gboolean ok = secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                                 &raw, "name", n.c_str(), nullptr);
        ErrorOwner error(raw);
        if (error || !ok) return std::unexpected(error_text(error.get()));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view name) override {
        std::string n(name);
        std::lock_guard lock(mutex_);
        GError* raw = nullptr;
        (void)secret_password_clear_sync(&schema_, nullptr, &raw, "name", n.c_str(), nullptr);
        ErrorOwner error(raw);
        if (error) return std::unexpected(error_text(error.get()));
        return {};
    }

private:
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
