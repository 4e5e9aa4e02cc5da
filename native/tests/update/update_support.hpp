/*
 * Tests build an update in one direction: entry builders describe a package, make_package turns
 * them into archive bytes, SigningKey signs those bytes, and manifest ties version, address and
 * signature together for UpdateServer to hand out. InstallFolder is the receiving side, whose link
 * and folder names show what an install changed. A setup step that fails in minisign or while
 * opening the archive or writing a header throws. The builders check nothing, so a test can
 * describe broken or hostile packages as easily as good ones.
 */
#pragma once
// What the update tests share: signing keys made by minisign, .tar.gz packages
// built with libarchive, an installation folder holding a copy of the host, and
// a fake update server on 127.0.0.1.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <algorithm>
#include <cstdio>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/scripted_server.hpp"
#include "support/test_support.hpp"

namespace qpos::test {

// Base64 takes four characters for each three bytes, rounded up, and EVP_EncodeBlock also writes a
// closing NUL, hence the extra byte. For 4 bytes the buffer is 4 * 2 + 1 = 9; the call returns 8,
// without the NUL, and the resize drops it.
inline std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Replaces an existing file. The stream is a temporary, so it is flushed and closed when the
// statement ends, and a program started next sees the whole content.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program to its end with no input; throws unless it exits 0.
inline void run_program(const std::vector<std::string>& args) {
    // The pointers borrow from args, which outlives the call. execvp needs the closing null
    // pointer to find the end of the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pid = ::fork();
    if (pid == 0) {
        // Input and output go to /dev/null, while error output stays connected so a failing tool
        // can still be read in the test log. _exit is reached only when execvp fails, and it skips
        // the exit handlers and stream buffers copied from the test process.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // A program that could not be started arrives here as exit code 127, and one killed by a
    // signal fails WIFEXITED, so both throw like an ordinary failure.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// A minisign key pair of the test's own, without a password.
class SigningKey {
public:
    SigningKey() {
        run_program({"minisign", "-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                     (dir_.path() / "key.sec").string()});
    }
    // The updater setting: base64 of the public-key file.
    std::string public_key() const { return base64(read_file(dir_.path() / "key.pub")); }

    // The manifest's signature: base64 of the .minisig file.
    std::string sign(std::string_view package, const std::string& trusted_comment, bool legacy = false) const {
        // A new number for each call keeps earlier packages and signatures of this key from being
        // overwritten.
        auto file = dir_.path() / ("package-" + std::to_string(++count_));
        write_file(file, package);
        std::vector<std::string> args = {"minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m",
                                         file.string(), "-t", trusted_comment, "-x", file.string() + ".minisig"};
        // The legacy layout signs the package bytes themselves instead of their hash.
        if (legacy) args.push_back("-l");
        run_program(args);
        return base64(read_file(file.string() + ".minisig"));
    }

private:
    TempDir dir_;
    // Mutable because sign is const for callers yet needs a fresh file name each time.
    mutable int count_ = 0;
};

// One archive entry as make_package will write it. Which fields count depends on the kind: content
// for regular files, link for symlinks and hard links.
struct PackageEntry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string content;  // a file's bytes
    std::string link;     // a symlink's target, or a hard link's other name
    // Takes precedence over type: make_package writes such an entry as a regular file with a link
    // name and no data.
    bool hard = false;
    int mode = 0644;
};

inline PackageEntry file_entry(std::string name, std::string content, int mode = 0644) {
    PackageEntry e;
    e.name = std::move(name);
    e.content = std::move(content);
    e.mode = mode;
    return e;
}
// For kinds without content. Mode 0755 keeps the search bit that a folder needs before files can
// be created or opened in it.
inline PackageEntry special_entry(std::string name, unsigned type) {
    PackageEntry e;
    e.name = std::move(name);
    e.type = type;
    e.mode = 0755;
    return e;
}
inline PackageEntry folder_entry(std::string name) { return special_entry(std::move(name), AE_IFDIR); }
inline PackageEntry symlink_entry(std::string name, std::string target) {
    auto e = special_entry(std::move(name), AE_IFLNK);
    e.link = std::move(target);
    return e;
}
// The target is the name of another entry in the same package, where a symlink's target is a path
// relative to the link's own folder.
inline PackageEntry hardlink_entry(std::string name, std::string target) {
    PackageEntry e;
    e.name = std::move(name);
    e.link = std::move(target);
    e.hard = true;
    return e;
}

// Writes the entries in the given order, duplicates included, as a restricted pax tar through
// gzip, and returns the compressed bytes.
inline std::string make_package(const std::vector<PackageEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    // libarchive writes into this fixed block and does not grow it, so a compressed package has to
    // fit in 64 MiB. It keeps the number of bytes written in used.
    std::vector<char> buffer(64 << 20);
    std::size_t used = 0;
    if (archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive open failed");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
        if (e.hard) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.link.c_str());
            // A hard link carries no data of its own; the bytes belong to the entry it names.
            archive_entry_set_size(entry.get(), 0);
        } else {
            archive_entry_set_filetype(entry.get(), e.type);
            if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.link.c_str());
            // The size stands in the tar header, ahead of the data, so it must be set before the
            // header is written.
            archive_entry_set_size(entry.get(), e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
        if (e.type == AE_IFREG && !e.hard && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing flushes the compressor and writes the end of the archive. Only then is used final,
    // so the result must be copied out after this.
    archive_write_close(a.get());
    return std::string(buffer.data(), used);
}

// An executable that answers app_info on the headless protocol as `version`,
// with the path it was started as.
inline std::string answering_script(const std::string& version) {
    // Each request is one line of JSON. A line without a numeric id is skipped, and a command
    // other than app_info gets an error under its own id. The loop ends with the input, so closing
    // it ends the process. The version lands inside a printf format in single quotes, so it must
    // hold no percent sign, backslash or quote.
    return "#!/bin/bash\n"
           "while IFS= read -r line; do\n"
           "  [[ $line =~ \\\"id\\\":[[:space:]]*([0-9]+) ]] || continue\n"
           "  id=${BASH_REMATCH[1]}\n"
           "  if [[ $line == *'\"app_info\"'* ]]; then\n"
           "    printf '{\"id\":%s,\"ok\":{\"name\":\"Quillmere POS\",\"version\":\"" + version +
           "\",\"exe\":\"%s\"}}\\n' \"$id\" \"$0\"\n"
           "  else\n"
           "    printf '{\"id\":%s,\"err\":\"unknown command\"}\\n' \"$id\"\n"
           "  fi\n"
           "done\n";
}

// The package of a newer version: the answering executable under the host's name.
inline std::string newer_package(const std::string& version, std::size_t padding = 0) {
    // Covers the kinds a normal release needs: a root folder entry, a runnable file, a subfolder,
    // a plain file and a relative symlink beside its target.
    std::vector<PackageEntry> entries = {
        folder_entry("./"),
        file_entry("./pos-headless", answering_script(version), 0755),
        folder_entry("./share/"),
        file_entry("./share/notes.txt", "release " + version + "\n"),
        symlink_entry("./share/latest.txt", "notes.txt"),
    };
    if (padding) {
        std::string noise(padding, '\0');
        // A xorshift generator with a fixed start, so the payload is the same on each run. The
        // start must not be zero, because zero would only produce zeros.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;  // incompressible, so the package really is that large
        for (auto& c : noise) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x);
        }
        entries.push_back(file_entry("./share/payload.bin", std::move(noise)));
    }
    return make_package(entries);
}

// <root>/current -> app-1.0.5 holding `executable` as pos-headless.
class InstallFolder {
public:
    // A hard link avoids copying a large executable; the copy covers cases where linking fails,
    // such as another file system. The current link is relative, so its target reads as the bare
    // folder name app-1.0.5.
    explicit InstallFolder(const std::filesystem::path& executable = QPOS_HEADLESS_PATH) {
        auto folder = root() / "app-1.0.5";
        std::filesystem::create_directories(folder);
        std::error_code ec;
        std::filesystem::create_hard_link(executable, folder / "pos-headless", ec);
        if (ec) std::filesystem::copy_file(executable, folder / "pos-headless");
        std::filesystem::create_symlink("app-1.0.5", root() / "current");
    }
    std::filesystem::path root() const { return dir_.path() / "install"; }
    // Goes through current, so after a switch the same path leads to the new version.
    std::filesystem::path executable() const { return root() / "current" / "pos-headless"; }
    std::string current_target() const { return std::filesystem::read_symlink(root() / "current").string(); }
    // Sorted because directory order is unspecified. Names starting with a dot are included, so
    // leftover temporary files show up in comparisons.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(root())) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

private:
    TempDir dir_;
};

// Without announce_size the reply is chunked and the client learns no total. piece is the number
// of body bytes per send and must be above zero, or the sending loop would not advance.
struct ServeOptions {
    bool announce_size = true;
    std::size_t piece = 64 * 1024;
};

// Serves the manifest at /pos/latest.json and packages under /pkg/.
class UpdateServer {
public:
    UpdateServer()
        : server_([this](const SeenRequest& request, Connection& conn) { answer(request, conn); }) {}

    std::string endpoint() const { return server_.url("/pos/latest.json"); }
    std::string package_url(const std::string& name) const { return server_.url("/pkg/" + name); }

    void set_manifest(std::string body) {
        std::lock_guard lock(mutex_);
        manifest_ = std::move(body);
    }
    void set_package(const std::string& name, std::string bytes, ServeOptions options = {}) {
        std::lock_guard lock(mutex_);
        packages_[name] = {std::move(bytes), options};
    }
    // Counts requests answered with 404 too, so zero means no download was even tried.
    int package_requests() const {
        int n = 0;
        for (const auto& r : server_.requests()) n += r.target.starts_with("/pkg/");
        return n;
    }

private:
    void answer(const SeenRequest& request, Connection& conn) {
        // Held only for the lookup and the copy. Each branch unlocks before sending, so a slow
        // client cannot block a test that is changing the manifest or a package.
        std::unique_lock lock(mutex_);
        if (request.target == "/pos/latest.json") {
            auto body = manifest_;
            lock.unlock();
            conn.send(http_response(200, {{"Content-Type", "application/json"}}, body));
            return;
        }
        // The prefix is five characters long, so /pkg/a.tar.gz looks up a.tar.gz.
        auto it = request.target.starts_with("/pkg/") ? packages_.find(request.target.substr(5)) : packages_.end();
        if (it == packages_.end()) {
            lock.unlock();
            conn.send(http_response(404, {}, "not found"));
            return;
        }
        // This copies the stored pair, so replacing the package during a download does not disturb
        // the bytes being sent.
        auto [bytes, options] = it->second;
        lock.unlock();
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\n";
        head += options.announce_size ? "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n"
                                      : std::string("Transfer-Encoding: chunked\r\n\r\n");
        conn.send(head);
        for (std::size_t at = 0; at < bytes.size(); at += options.piece) {
            // substr shortens the last piece: 150,000 bytes go out as 65,536, 65,536 and 18,928.
            auto piece = std::string_view(bytes).substr(at, options.piece);
            if (options.announce_size) {
                conn.send(piece);
            } else {
                char size[32];
                // A chunk is its size in hexadecimal, a line break, the bytes and another line
                // break; a full 65,536-byte piece is announced as 10000.
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                conn.send(std::string(size) + std::string(piece) + "\r\n");
            }
        }
        // The zero-size chunk ends the body. Without it the client would keep waiting for more.
        if (!options.announce_size) conn.send("0\r\n\r\n");
    }

    mutable std::mutex mutex_;
    std::string manifest_ = "{}";
    std::map<std::string, std::pair<std::string, ServeOptions>> packages_;
    // Declared last so that the mutex, manifest and packages used by its handler are built before
    // it and destroyed after it.
    ScriptedServer server_;
};

// ordered_json keeps the fields in the order they are set here, and dump escapes the values, so
// notes may hold quotes or line breaks.
inline std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                            const std::string& date = "2026-12-14T09:05:00Z", const std::string& notes = "Faster search") {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["version"] = version;
    m["notes"] = notes;
    m["pub_date"] = date;
    m["url"] = url;
    m["signature"] = signature;
    return m.dump();
}

}  // namespace qpos::test
