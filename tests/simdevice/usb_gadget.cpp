/*
 * Builds a HID gadget in configfs, binds it to a USB device controller and exchanges reports with
 * the host through the function's /dev/hidgN node. Create makes the gadget's folders, writes their
 * attributes and links the function into its configuration, without binding it. Connect then binds
 * the gadget by writing the controller's name to UDC and opens the character device, and
 * Disconnect closes it and unbinds. Remove deletes the folders children first, and the destructor
 * runs Disconnect and then Remove, so a gadget that was made is bound and removed in that order.
 */
#include "simdevice/usb_gadget.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "link/protocol.h"
#include "simdevice/report_descriptor.h"

namespace tarv::simdevice {
namespace {

namespace fs = std::filesystem;

// configfs takes each attribute in one write.
bool WriteAttribute(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A short write counts as a failure, as does a failed open.
    return n == static_cast<ssize_t>(text.size());
}

// Only the first line is read; a file that cannot be read gives an empty string.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string Hex(unsigned value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

UsbGadgetEndpoint::UsbGadgetEndpoint(std::string udc, std::string configfs)
    : m_udc(std::move(udc)), m_configfs(std::move(configfs)) {}

UsbGadgetEndpoint::~UsbGadgetEndpoint() {
    Disconnect();
    Remove();
}

bool UsbGadgetEndpoint::Create(std::string& error) {
    std::error_code ec;
    if (m_udc.empty()) {
        // Takes the first entry the iterator yields, whose order is unspecified; if the folder
        // cannot be read, `ec` is set, nothing is taken and the error below is given.
        for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/udc", ec)) {
            m_udc = entry.path().filename();
            break;
        }
        if (m_udc.empty()) {
            error = "no USB device controller in /sys/class/udc (is dummy_hcd loaded?)";
            return false;
        }
    }
    const fs::path gadget = fs::path(m_configfs) / "tarv";
    const fs::path function = gadget / "functions/hid.usb0";
    const fs::path config = gadget / "configs/c.1";
    // Parents come before their children, and an existing folder is accepted, so a gadget already
    // in configfs is reused rather than refused.
    for (const fs::path& dir :
         {gadget, gadget / "strings/0x409", function, config, config / "strings/0x409"}) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            error = SystemError("cannot make " + dir.string());
            Remove();
            return false;
        }
        // Set after the first folder exists, so that the Remove calls on a later failure know what
        // to clear.
        if (m_gadget.empty()) {
            m_gadget = gadget;
        }
    }
    // The report descriptor's bytes, written as one attribute in a single write.
    const std::string descriptor(REPORT_DESCRIPTOR.begin(), REPORT_DESCRIPTOR.end());
    const std::pair<fs::path, std::string> attributes[] = {
        {gadget / "idVendor", Hex(TARV_VENDOR_ID)},
        {gadget / "idProduct", Hex(TARV_PRODUCT_ID)},
        {gadget / "bcdUSB", "0x0200"},
        {gadget / "bcdDevice", "0x0100"},
        {gadget / "strings/0x409/manufacturer", "Tarv"},
        {gadget / "strings/0x409/product", "Tarv simulated device"},
        {gadget / "strings/0x409/serialnumber", "SIM0001"},
        {config / "MaxPower", "100"},
        {config / "strings/0x409/configuration", "HID"},
        {function / "protocol", "0"},
        {function / "subclass", "0"},
        {function / "report_length", std::to_string(DEVICE_REPORT_SIZE)},
        {function / "report_desc", descriptor},
    };
    for (const auto& [path, text] : attributes) {
        if (!WriteAttribute(path, text)) {
            error = SystemError("cannot write " + path.string());
            Remove();
            return false;
        }
    }
    const fs::path link = config / "hid.usb0";
    // Linking the function into the configuration is what makes it part of the device once bound;
    // a link that is already there is accepted.
    if (::symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST) {
        error = SystemError("cannot link the function into the configuration");
        Remove();
        return false;
    }
    return true;
}

bool UsbGadgetEndpoint::Connect(std::string& error) {
    // Already connected: nothing is bound again. Connect relies on Create having set m_gadget.
    if (m_fd >= 0) {
        return true;
    }
    if (!WriteAttribute(fs::path(m_gadget) / "UDC", m_udc)) {
        error = SystemError("cannot bind the gadget to " + m_udc);
        return false;
    }
    // The function's character device: "major:minor" in its dev attribute, /dev/hidg<minor>.
    const std::string dev = ReadAttribute(fs::path(m_gadget) / "functions/hid.usb0/dev");
    // For dev "243:0" this gives "/dev/hidg0"; with no colon, find gives npos, npos + 1 wraps to
    // 0, and the whole text is used.
    const std::string node = "/dev/hidg" + dev.substr(dev.find(':') + 1);
    // Up to 200 tries 10 ms apart, about two seconds, for the node to appear after binding.
    for (int attempt = 0; attempt < 200 && m_fd < 0; ++attempt) {
        m_fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (m_fd < 0) {
        error = SystemError("cannot open " + node);
        // Unbinds again, so a failed Connect leaves the gadget as Create made it.
        WriteAttribute(fs::path(m_gadget) / "UDC", "\n");
        return false;
    }
    return true;
}

void UsbGadgetEndpoint::Disconnect() {
    // Returns at once when not connected, which lets the destructor call it in every case.
    if (m_fd < 0) {
        return;
    }
    ::close(m_fd);
    m_fd = -1;
    // An empty name unbinds: the device leaves the bus.
    WriteAttribute(fs::path(m_gadget) / "UDC", "\n");
}

int UsbGadgetEndpoint::ReadOutput(std::span<std::uint8_t, DEVICE_REPORT_SIZE> report,
                                  int timeoutMs) {
    if (m_fd < 0) {
        return -1;
    }
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0) {
        // A timeout or an interrupted poll gives 0, meaning no report yet; any other error gives
        // -1.
        return ready < 0 && errno != EINTR ? -1 : 0;
    }
    const ssize_t n = ::read(m_fd, report.data(), report.size());
    if (n < 0) {
        // The node is non-blocking, so a read with nothing left is 0 like a timeout.
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    return static_cast<int>(n);
}

InputResult UsbGadgetEndpoint::WriteInput(std::span<const std::uint8_t> report) {
    if (m_fd < 0) {
        return InputResult::Failed;
    }
    const ssize_t n = ::write(m_fd, report.data(), report.size());
    if (n < 0) {
        // On the non-blocking node a full queue gives EAGAIN, reported as NotNow so the caller can
        // try again; any successful write, whatever its count, is Taken.
        return errno == EAGAIN || errno == EINTR ? InputResult::NotNow : InputResult::Failed;
    }
    return InputResult::Taken;
}

// Once m_gadget is cleared a second call does nothing, which lets both the destructor and a
// failing Create call it.
void UsbGadgetEndpoint::Remove() {
    if (m_gadget.empty()) {
        return;
    }
    const fs::path gadget = m_gadget;
    ::unlink((gadget / "configs/c.1/hid.usb0").c_str());
    for (const fs::path& dir : {gadget / "configs/c.1/strings/0x409", gadget / "configs/c.1",
                                gadget / "functions/hid.usb0", gadget / "strings/0x409", gadget}) {
        ::rmdir(dir.c_str());
    }
    m_gadget.clear();
}

}  // namespace tarv::simdevice
