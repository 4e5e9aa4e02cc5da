// The sync socket's built-in roots: a test build's own root, whose key lies in
// the build folder, may vouch only for loopback names and addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "socket/roots.hpp"
#include "socket/test_tls.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

// The build sets this folder. It holds the test root with its key and a ready-made server
// certificate.
const std::filesystem::path trusted = std::filesystem::path(QPOS_SOCKET_TEST_TLS_DIR) / "trusted";

// A server certificate for `names` signed by the trusted test root.
std::filesystem::path certificate_for(const test::TempDir& dir, const std::string& tag, const std::string& names) {
    auto ext = dir.path() / (tag + ".ext");
    // The names go in as OpenSSL writes them, for example DNS:localhost,IP:::1. The file is closed
    // at the end of the statement, before the command below reads it.
    std::ofstream(ext) << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    auto base = (dir.path() / tag).string();
    // The first step makes an unencrypted P-256 key and a request, the second signs it with the
    // root. The extensions come from the file given to the signing step. The openssl program must
    // be on the path.
    std::string command = "cd '" + dir.path().string() + "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout '" + base + ".key' -out '" + base + ".csr' -subj /CN=" + tag + " >/dev/null 2>&1"
                          " && openssl x509 -req -in '" + base + ".csr' -CA '" + (trusted / "root.pem").string() +
                          "' -CAkey '" + (trusted / "root.key").string() + "' -CAcreateserial -days 30 -extfile '" +
                          ext.string() + "' -out '" + base + ".pem' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base + ".pem";
}

// X509_V_OK when the built-in roots accept the certificate.
int verify_against_built_in_roots(const std::filesystem::path& pem) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    auto roots = socket::built_in_root_certificates();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size())), BIO_free);
    // The read returns null at the end of the input, which ends the loop. The memory BIO reads
    // roots in place, so that buffer has to outlive it.
    while (X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), root);
        // The store holds its own reference, so ours is released here.
        X509_free(root);
    }
    std::string text = test::read_file(pem);
    std::unique_ptr<BIO, decltype(&BIO_free)> leaf_bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> leaf(PEM_read_bio_X509(leaf_bio.get(), nullptr, nullptr, nullptr), X509_free);
    // -1 matches none of the results the tests expect, so an unreadable certificate fails them.
    if (!leaf) return -1;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // No intermediates are passed, so a built-in root must have signed the leaf directly. No host
    // name is set either: the result reflects the chain and the root's name limits, not a match
    // with a server.
    X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr);
    return X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

// The limits sit in the root as name constraints, and every name in a certificate must be within
// them. One public name beside a loopback one is enough for refusal, and so is a public name that
// merely begins with localhost.
TEST(SocketRoots, TheTestRootVouchesOnlyForLoopback) {
    EXPECT_EQ(verify_against_built_in_roots(trusted / "server.pem"), X509_V_OK);
    test::TempDir dir;
    struct Case {
        const char* tag;
        const char* names;
        int expected;
    } cases[] = {
        {"loopback", "DNS:localhost,DNS:till.sync.localhost,IP:127.0.0.2,IP:::1", X509_V_OK},
        {"public", "DNS:api.quillmere.com", X509_V_ERR_PERMITTED_VIOLATION},
        {"lookalike", "DNS:localhost.quillmere.com", X509_V_ERR_PERMITTED_VIOLATION},
        {"mixed", "DNS:sync.localhost,DNS:updates.quillmere.com", X509_V_ERR_PERMITTED_VIOLATION},
        {"address", "IP:203.0.113.7", X509_V_ERR_PERMITTED_VIOLATION},
    };
    // All cases share the folder, and the tag names each case's files, so tags must differ.
    for (const auto& c : cases)
        EXPECT_EQ(verify_against_built_in_roots(certificate_for(dir, c.tag, c.names)), c.expected) << c.tag;
}

}  // namespace
}  // namespace qpos
