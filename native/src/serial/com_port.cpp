/*
 * Decides which names count as COM ports and turns the system's port map into an ordered list.
 * Names are checked strictly by com_port_number, while port_number_key is lenient and serves only
 * for sorting. The list is filtered first, then sorted, then cleared of repeats, and each step
 * relies on the one before.
 */
#include "serial/com_port.hpp"

#include <algorithm>
#include <charconv>

#include "core/data_folder.hpp"

namespace qpos {

namespace {

// Unsigned 16-bit decimal with an optional leading "+", as the rule reads it first.
std::optional<unsigned> read_u16(std::string_view digits) {
    // from_chars accepts no plus sign, so it is taken off first; a lone "+" is then empty and
    // refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
    return value;
}

}  // namespace

std::optional<unsigned> com_port_number(std::string_view name) {
    // The prefix is all capitals or all small letters, so "Com3" is refused.
    if (name.size() <= 3 || !(name.starts_with("COM") || name.starts_with("com"))) return std::nullopt;
    std::string_view rest = name.substr(3);
    auto number = read_u16(rest);
    if (!number || *number < 1 || *number > 256) return std::nullopt;
    // Writing the number out again catches the spellings read_u16 lets through: "COM07" reads as
    // 7, but "7" is not "07", and "COM+7" fails alike.
    if (std::to_string(*number) != rest) return std::nullopt;
    return number;
}

std::string com_port_refusal(std::string_view name) { return std::string(name) + " is not a COM port name"; }

platform::SerialPortMap serial_port_map(const App& app) {
    auto folder = data_folder(app.config);
    return platform::SerialPortMap(folder ? *folder / "serial" : std::filesystem::path());
}

std::uint16_t port_number_key(std::string_view name) {
    auto first_digit = std::find_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::string_view digits = name.substr(static_cast<std::size_t>(first_digit - name.begin()));
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must run to the end of the name: "COM12" gives 12, "COM12a" gives 65535 and sorts
    // last.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return 65535;
    return static_cast<std::uint16_t>(value);
}

std::vector<SerialPortEntry> order_serial_ports(std::vector<SerialPortEntry> entries) {
    std::erase_if(entries, [](const SerialPortEntry& e) { return !com_port_number(e.port); });
    std::stable_sort(entries.begin(), entries.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return port_number_key(a.port) < port_number_key(b.port);
    });
    // unique drops only neighbours, hence the sort before it. The first of two equal neighbours
    // stays; COM3 and com3 share a key but count as different names.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.port == b.port; }),
                  entries.end());
    return entries;
}

std::vector<SerialPortEntry> list_serial_ports_blocking(const platform::SerialPortMap& map) {
    std::vector<SerialPortEntry> entries;
    for (auto& e : map.entries()) entries.push_back({std::move(e.name), std::move(e.device)});
    return order_serial_ports(std::move(entries));
}

}  // namespace qpos
