/*
 * Reports, writes and removes the session's autostart entry for this program. Reading and setting
 * both begin by resolving the program to start and the entry's path, and an error there ends the
 * call. A read passes the file through read_facts and desktop_exec_program and compares the
 * resulting path with that program; a write builds the Exec value with desktop_exec_value, which
 * desktop_exec_program reverses. set_autostart finishes with a read, so callers get the state on
 * disk, not the one they asked for.
 */
#include "app/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "core/app.hpp"
#include "platform/files.hpp"
#include "update/install.hpp"

namespace qpos {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view write_failed_text = "could not write the start-up entry";

Result<std::string> current_exe_text() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(autostart_unavailable, platform::os_error_text(errno));
        // readlink neither terminates the text nor reports truncation, so a result that fills the
        // buffer may be cut short. A path of exactly 256 bytes is therefore read again with 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// What the session starts: through the installation's `current` link when this
// copy runs from one, so the entry still starts the newest version after an
// update; otherwise this executable.
Result<std::string> program_to_start() {
    auto exe = TRY(current_exe_text());
    if (auto at = update::find_installation(exe)) return update::current_executable(*at).string();
    return exe;
}

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, or under ~/.config.
Result<fs::path> entry_path(const AppConfig& config) {
    fs::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Only absolute values count; an empty or relative XDG_CONFIG_HOME falls through to HOME.
    if (xdg && xdg[0] == '/') base = xdg;
    else if (home && home[0] == '/') base = fs::path(home) / ".config";
    else
        return fail(autostart_unavailable,
                    "could not resolve the configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    return base / "autostart" / (config.identifier + ".desktop");
}

// The entry's text; nullopt when there is no entry.
Result<std::optional<std::string>> read_entry(const fs::path& path) {
    auto file = platform::open_file(path, platform::OpenFor::reading);
    if (!file) {
        // A missing file or folder simply means no entry. Other errors, such as a denied read, are
        // reported so they are not mistaken for autostart being off.
        if (file.error().error == ENOENT || file.error().error == ENOTDIR) return std::optional<std::string>{};
        return fail(autostart_unavailable, file.error().text);
    }
    auto text = TRY(with_code(autostart_unavailable, platform::read_to_end(file->get())));
    return std::optional<std::string>(std::move(text));
}

// Put in place whole, so the session never reads half an entry.
bool write_entry(const fs::path& path, std::string_view text) {
    // The folder comes first, since a new session may not have an autostart folder yet; if it
    // cannot be made, no write is tried.
    return platform::create_private_directories(path.parent_path()) && platform::replace_file(path, text);
}

// Escapes of a string value: \s \n \t \r \\.
std::string unescape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is. Unknown escapes
        // below also keep both characters.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\', out += value[i];
        }
    }
    return out;
}

// Used by the writer and the reader alike; both must agree on this set or paths stop reading back
// as themselves.
bool escaped_in_quotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

std::string unescape_percent(std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        out += arg[i];
        // Folds a doubled percent sign into one and leaves a single one alone: 50%% becomes 50%,
        // while %u stays %u.
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    return out;
}

struct EntryFacts {
    std::optional<std::string> exec;
    bool hidden = false;
};

// Keys of the [Desktop Entry] group that decide whether the entry starts us.
EntryFacts read_facts(std::string_view text) {
    EntryFacts facts;
    bool in_main_group = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline; then the whole remainder is consumed, which ends the
        // loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!in_main_group || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        while (key.ends_with(' ')) key.remove_suffix(1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        // The first Exec wins, whereas a later Hidden replaces an earlier one. Exec is stored
        // still escaped, because desktop_exec_program undoes the escapes itself.
        if (key == "Exec" && !facts.exec) facts.exec = std::string(value);
        if (key == "Hidden") facts.hidden = unescape_value(value) == "true";
    }
    return facts;
}

}  // namespace

// Applies two layers, first the quoting of an Exec argument and then the string escapes of the
// file format. For /opt/a$b the quoting puts one backslash before the dollar sign and the second
// layer doubles it; a percent sign is doubled just once.
std::string desktop_exec_value(std::string_view program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (escaped_in_quotes(c)) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // The string escapes apply over the quoting: a literal backslash ends up as four.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> desktop_exec_program(std::string_view value) {
    // The layers come off in the reverse order of writing: string escapes, then quoting, then
    // doubled percent signs. Swapping the first two would misread the doubled backslashes.
    std::string command = unescape_value(value);
    std::string_view rest = command;
    while (rest.starts_with(' ') || rest.starts_with('\t')) rest.remove_prefix(1);
    std::string arg;
    if (rest.starts_with('"')) {
        for (std::size_t i = 1; i < rest.size(); ++i) {
            // The closing quote ends the program, so arguments after it are ignored.
            if (rest[i] == '"') return unescape_percent(arg);
            // The backslash is dropped only before a character that needs escaping; before others
            // it stays part of the path.
            if (rest[i] == '\\' && i + 1 < rest.size() && escaped_in_quotes(rest[i + 1])) ++i;
            arg += rest[i];
        }
        return std::nullopt;  // no closing quote
    }
    // Unquoted, the program runs to the first blank or to the end of the value, and backslashes
    // left here are not interpreted.
    arg = rest.substr(0, rest.find_first_of(" \t"));
    if (arg.empty()) return std::nullopt;
    return unescape_percent(arg);
}

Result<bool> read_autostart(const AppConfig& config) {
    auto exe = TRY(program_to_start());
    auto path = TRY(entry_path(config));
    auto text = TRY(read_entry(path));
    if (!text) return false;
    auto facts = read_facts(*text);
    // A hidden entry or one without Exec counts as off, the same as no entry, and is not an error.
    if (facts.hidden || !facts.exec) return false;
    // Exact and case-sensitive: another copy such as …/pos.old is not this one.
    auto program = desktop_exec_program(*facts.exec);
    return program && *program == exe;
}

Result<bool> set_autostart(const AppConfig& config, bool enabled) {
    auto exe = TRY(program_to_start());
    auto path = TRY(entry_path(config));
    // Enabling replaces the whole file, so keys added by hand are lost and an entry that pointed
    // to another copy now starts this one.
    if (enabled) {
        std::string entry = "[Desktop Entry]\nType=Application\nName=" + config.product_name +
                            "\nExec=" + desktop_exec_value(exe) + "\n";
        if (!write_entry(path, entry)) return fail(autostart_failed, write_failed_text);
    } else {
        // An entry that is already gone, or cannot be removed, shows in the read-back.
        ::unlink(path.c_str());
    }
    // If the removal failed and the entry still starts this program, this returns true although
    // false was requested.
    return read_autostart(config);
}

void register_autostart_commands(App& app) {
    app.add_command({"autostart_get", Runs::main, [](App& app, const Call&) -> Outcome { return read_autostart(app.config); }});
    app.add_command({"autostart_set", Runs::main, [](App& app, const Call& call) -> Outcome {
                         // An argument that does not decode returns its error here, before the
                         // entry is touched.
                         auto enabled = TRY(Args(call).boolean("enabled"));
                         return set_autostart(app.config, enabled);
                     }});
}

}  // namespace qpos
