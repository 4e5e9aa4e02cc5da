/*
 * Checks the path from a COM name to a device: names are parsed to numbers, raw entries are
 * filtered and ordered by number, and devices or folder links are turned into numbered ports. The
 * name and list tests call plain functions. The map tests lay out a fake sys tree and link folder
 * under a TempDir, so the result doesn't depend on the hardware present. The last test goes
 * through a host command with pseudo-terminals behind the links. A link in the folder takes the
 * place of detection altogether.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/serial_port.hpp"
#include "serial/com_port.hpp"
#include "support/devices_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;
using test::PtyDevice;
using test::TempDir;

TEST(ComPortName, OnlyCanonicalNamesOneTo256Pass) {
    struct Case {
        std::string name;
        std::optional<unsigned> number;
    };
    // The letters must be all upper or all lower case, so com7 passes while Com3 and cOM3 don't.
    // The number must be plain digits from 1 to 256 with no sign, blank, leading zero or trailing
    // newline.
    for (const auto& c : std::vector<Case>{{"COM1", 1},       {"COM9", 9},       {"COM10", 10},     {"COM256", 256},
                                           {"com7", 7},       {"COM0", {}},      {"COM257", {}},    {"COM01", {}},
                                           {"COM+3", {}},     {"COM 3", {}},     {"COM3 ", {}},     {"Com3", {}},
                                           {"COM", {}},       {"COMx", {}},      {"", {}},          {"COM-3", {}},
                                           {"COM65536", {}},  {"cOM3", {}},      {"COM3\n", {}}})
        EXPECT_EQ(com_port_number(c.name), c.number) << c.name;
    EXPECT_EQ(com_port_refusal("Com3"), "Com3 is not a COM port name");
}

TEST(ComPortName, SortKeyIsTheNumberAfterTheLetters) {
    EXPECT_EQ(port_number_key("COM3"), 3);
    EXPECT_EQ(port_number_key("COM10"), 10);
    // 65535 is the key for a name with no usable number: no digits, text after them, or a value
    // too big such as 70000. It lies above 256, so such names can't sort in among valid ports.
    EXPECT_EQ(port_number_key("COM"), 65535);
    EXPECT_EQ(port_number_key("COM3x"), 65535);
    EXPECT_EQ(port_number_key("COM70000"), 65535);
}

TEST(SerialPortList, SortedByNumberFilteredAndRepeatsDropped) {
    std::vector<SerialPortEntry> raw = {{"COM10", "/dev/a"}, {"COM3", "/dev/b"}, {"COM1", "/dev/c"},
                                        {"COM3", "/dev/d"},  {"COM0", "/dev/e"}, {"COM300", "/dev/f"},
                                        {"scanner", "/dev/g"}, {"", "/dev/h"}};
    // Eight entries shrink to three: COM0 and COM300 are out of range, two names aren't COM names,
    // and the second COM3 is a repeat. Sorting as text would put COM10 before COM3.
    auto ordered = order_serial_ports(raw);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].port, "COM1");
    EXPECT_EQ(ordered[1].port, "COM3");
    EXPECT_EQ(ordered[1].device, "/dev/b");  // the first of the repeats keeps its device
    EXPECT_EQ(ordered[2].port, "COM10");
}

TEST(SerialPortMap, DetectedPortsAreNumberedUsbThenAcmThenUartsWithHardware) {
    TempDir dir;
    auto sys = dir.path() / "sys";
    for (auto name : {"ttyS1", "ttyUSB10", "ttyACM0", "ttyUSB1", "tty1", "ttyS0", "ttyUSB0", "ttyprintk"})
        std::filesystem::create_directories(sys / name);
    // The temporary stream closes at the end of the statement, so the type is on disk before the
    // map reads it. A nonzero type makes ttyS0 count.
    std::ofstream(sys / "ttyS0" / "type") << "4\n";
    std::ofstream(sys / "ttyS1" / "type") << "0\n";  // a UART slot with no chip
    // The link folder is never created here, which is what lets detection run.
    platform::SerialPortMap map(dir.path() / "serial", sys, "/dev");
    auto entries = map.entries();
    ASSERT_EQ(entries.size(), 5u);
    std::vector<std::string> devices;
    for (auto& e : entries) devices.push_back(e.name + "=" + e.device);
    // Within a kind the order is numeric, so ttyUSB10 follows ttyUSB1. tty1 and ttyprintk are no
    // serial ports and use up no number.
    EXPECT_EQ(devices, (std::vector<std::string>{"COM1=/dev/ttyUSB0", "COM2=/dev/ttyUSB1", "COM3=/dev/ttyUSB10",
                                                  "COM4=/dev/ttyACM0", "COM5=/dev/ttyS0"}));
    EXPECT_EQ(map.device_path(4), "/dev/ttyACM0");
    // Past the detected ports, the link that would name the port.
    EXPECT_EQ(map.device_path(6), dir.path() / "serial" / "COM6");
}

TEST(SerialPortMap, LinksReplaceDetectionEvenWhenTheirDeviceIsUnplugged) {
    TempDir dir;
    auto sys = dir.path() / "sys";
    std::filesystem::create_directories(sys / "ttyUSB0");
    auto folder = dir.path() / "serial";
    std::filesystem::create_directories(folder);
    // The target doesn't exist. The link alone is enough to switch detection off.
    std::filesystem::create_symlink(dir.path() / "gone", folder / "COM2");
    platform::SerialPortMap map(folder, sys, "/dev");
    // COM1 must not silently become the USB adapter while a pinned device is away.
    EXPECT_EQ(map.device_path(1), folder / "COM1");
    EXPECT_EQ(map.device_path(2), folder / "COM2");
    // The dangling COM2 isn't listed, and neither is ttyUSB0, although device_path still answers
    // for both numbers.
    EXPECT_TRUE(map.entries().empty());
}

TEST(SerialPortList, HostListsLinkedPortsInNumberOrder) {
    HeadlessHost host{std::map<std::string, std::string>{}};
    auto folder = host.data_home() / "com.quillmere.pos" / "serial";
    PtyDevice a, b, c;
    a.link_as(folder, "COM12");
    b.link_as(folder, "COM3");
    c.link_as(folder, "COM03");  // not a COM name: left out
    // A valid name whose target is missing is also left out of the reply.
    std::filesystem::create_symlink(host.data_home() / "nothing", folder / "COM5");
    auto reply = host.call("print_list_serial_ports");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    // The pseudo-terminals get their paths at run time, so the expected reply is built from
    // path().
    auto expected = test::Json::array();
    expected.push_back({{"port", "COM3"}, {"device", b.path().string()}});
    expected.push_back({{"port", "COM12"}, {"device", a.path().string()}});
    EXPECT_EQ(reply["ok"], expected);
}

}  // namespace
}  // namespace qpos
