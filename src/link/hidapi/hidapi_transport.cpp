#include "link/hidapi/hidapi_transport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace tarv {
namespace {

// The buses of HID_ID (BUS_USB and BUS_BLUETOOTH of <linux/input.h>).
constexpr unsigned BUS_USB_ID = 0x03;
constexpr unsigned BUS_BLUETOOTH_ID = 0x05;

// Guards every hidapi call that touches the library's process-wide state: init, enumerate, the
// freeing of a list, open and close. One for the process, whatever the table, because the state
// it protects belongs to the library and not to a transport.
std::mutex& HidapiStateMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}

int InitHidapiOnce() {
    static std::mutex s_mutex;
    static bool s_bInitialised = false;
    const std::lock_guard lock(s_mutex);
    if (!s_bInitialised) {
        s_bInitialised = hid_init() == 0;
    }
    return s_bInitialised ? 0 : -1;
}

// The uevent's key for the device's unique ID: a USB device's serial number string.
constexpr std::string_view UNIQ_KEY = "HID_UNIQ=";

// hidapi's lists hold their texts in malloc'd memory.
wchar_t* DuplicateWide(const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = L'\0';
    }
    return copy;
}

void AppendUtf8(std::string& utf8, char32_t c) {
    const auto byte = [&utf8](std::uint32_t value) { utf8 += static_cast<char>(value); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

bool IsScalarValue(std::uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

int AccessPath(const char* path, int mode) {
    return ::access(path, mode);
}

std::string PlaceOfNode(const char* path) {
    return PlaceFromSysfs("/sys", path);
}

hid_device_info* EnumerateSystem(unsigned short vendorId, unsigned short productId) {
    return EnumerateHidrawFromSysfs("/sys", vendorId, productId);
}

// Why hid_open_path failed. `openErrno` is errno as the call left it; hidapi records its error
// text after the failing open(2), which may replace errno, so when errno says nothing useful the
// node itself is asked.
OpenError ClassifyOpenFailure(const HidapiFunctions& api, const std::string& path, int openErrno) {
    switch (openErrno) {
        case EACCES:
        case EPERM:
            return OpenError::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:  // a node left behind by a device that has just gone
            return OpenError::Gone;
        default:
            break;
    }
    errno = 0;
    if (api.access(path.c_str(), R_OK | W_OK) == 0) {
        return OpenError::Other;
    }
    switch (errno) {
        case EACCES:
            return OpenError::PermissionDenied;
        case ENOENT:
            return OpenError::Gone;
        default:
            return OpenError::Other;
    }
}

class HidapiConnection final : public HidConnection {
  public:
    explicit HidapiConnection(const HidapiFunctions& api) : m_api(api) {}

    ~HidapiConnection() override {
        if (m_hDevice != nullptr) {
            const std::lock_guard lock(HidapiStateMutex());
            m_api.close(m_hDevice);
        }
    }

    HidapiConnection(const HidapiConnection&) = delete;
    HidapiConnection& operator=(const HidapiConnection&) = delete;

    // Opens `path`. None on success, otherwise why it failed.
    OpenError OpenPath(const std::string& path) {
        int openErrno = 0;
        {
            const std::lock_guard lock(HidapiStateMutex());
            if (m_api.init() != 0) {
                return OpenError::Other;
            }
            errno = 0;
            m_hDevice = m_api.openPath(path.c_str());
            openErrno = errno;
        }
        return m_hDevice != nullptr ? OpenError::None : ClassifyOpenFailure(m_api, path, openErrno);
    }

    int Write(std::span<const std::uint8_t, HID_REPORT_SIZE> report) override {
        const int count = m_api.write(m_hDevice, report.data(), report.size());
        // hidraw and libusb count the report ID byte; a backend that counts only the report gives
        // 64. Either way the whole report went out; any other count did not deliver it.
        if (count == static_cast<int>(HID_REPORT_SIZE) ||
            count == static_cast<int>(HID_PAYLOAD_SIZE)) {
            return static_cast<int>(HID_REPORT_SIZE);
        }
        return -1;
    }

    int Read(std::span<std::uint8_t, HID_REPORT_SIZE> report, std::uint32_t timeoutMs) override {
        // hidapi takes -1 as "wait for ever", so a large unsigned timeout must not wrap to it.
        const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
        // The device has no numbered reports, so hidapi delivers the payload alone: it goes in
        // after the report ID byte, which is 0 for such a device.
        errno = 0;
        const int count =
            m_api.readTimeout(m_hDevice, report.data() + 1, HID_PAYLOAD_SIZE, timeout);
        if (count > 0) {
            report[0] = 0;
            return std::min(count, static_cast<int>(HID_PAYLOAD_SIZE)) + 1;
        }
        // A signal that cuts the wait short is no failure; the link simply asks again. hidapi
        // reports a hang-up with -1 and errno untouched, hence the reset above.
        if (count == 0 || errno == EINTR) {
            return 0;
        }
        return -1;
    }

  private:
    HidapiFunctions m_api;
    hid_device* m_hDevice = nullptr;
};

struct EnumerationDeleter {
    const HidapiFunctions* pApi;
    void operator()(hid_device_info* list) const { pApi->freeEnumeration(list); }
};

}  // namespace

const HidapiFunctions& RealHidapiFunctions() {
    static const HidapiFunctions s_functions{
        .init = InitHidapiOnce,
        .enumerate = EnumerateSystem,
        .freeEnumeration = FreeHidrawEnumeration,
        .openPath = hid_open_path,
        .write = hid_write,
        .readTimeout = hid_read_timeout,
        .close = hid_close,
        .access = AccessPath,
        .placeOf = PlaceOfNode,
    };
    return s_functions;
}

std::string Utf8FromWide(const wchar_t* text) {
    // hidapi is this backend on Linux alone, where wchar_t holds UTF-32.
    static_assert(sizeof(wchar_t) == 4);
    std::string utf8;
    for (; text != nullptr && *text != L'\0'; ++text) {
        // A negative wchar_t turns into a value beyond U+10FFFF here.
        const auto c = static_cast<std::uint32_t>(*text);
        AppendUtf8(utf8, IsScalarValue(c) ? static_cast<char32_t>(c) : REPLACEMENT);
    }
    return utf8;
}

std::wstring WideFromUtf8(std::string_view text) {
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 1;
        std::uint32_t c = lead;
        std::uint32_t least = 0;  // below this the sequence is an overlong form
        if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            c = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            c = lead & 0x07u;
            least = 0x10000;
        } else if (lead >= 0x80) {
            length = 0;  // a continuation byte or no UTF-8 lead at all
        }
        std::size_t n = 1;
        for (; n < length && i + n < text.size() &&
               (static_cast<std::uint8_t>(text[i + n]) & 0xC0) == 0x80;
             ++n) {
            c = (c << 6) | (static_cast<std::uint8_t>(text[i + n]) & 0x3Fu);
        }
        if (length == 0 || n < length || c < least || !IsScalarValue(c)) {
            wide += static_cast<wchar_t>(REPLACEMENT);
            ++i;
            continue;
        }
        wide += static_cast<wchar_t>(c);
        i += length;
    }
    return wide;
}

std::string PlaceFromSysfs(const std::string& sysRoot, const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0 || node.find('/') != std::string::npos) {
        return {};
    }
    std::ifstream uevent(sysRoot + "/class/hidraw/" + node + "/device/uevent");
    constexpr std::string_view KEY = "HID_PHYS=";
    for (std::string line; std::getline(uevent, line);) {
        if (line.rfind(KEY, 0) != 0) {
            continue;
        }
        std::string place = line.substr(KEY.size());
        // One device's interfaces differ only in this; the place is the device's.
        if (const std::size_t input = place.rfind("/input");
            input != std::string::npos &&
            place.find_first_not_of("0123456789", input + 6) == std::string::npos) {
            place.resize(input);
        }
        return place;
    }
    return {};
}

hid_device_info* EnumerateHidrawFromSysfs(const std::string& sysRoot, unsigned short vendorId,
                                          unsigned short productId) {
    std::error_code error;
    std::vector<std::string> nodes;
    for (std::filesystem::directory_iterator it(sysRoot + "/class/hidraw", error), end;
         !error && it != end; it.increment(error)) {
        nodes.push_back(it->path().filename().string());
    }
    std::sort(nodes.begin(), nodes.end());
    hid_device_info* first = nullptr;
    hid_device_info** next = &first;
    for (const std::string& node : nodes) {
        // A node whose device has just gone has no uevent left to read: it is not listed.
        std::ifstream uevent(sysRoot + "/class/hidraw/" + node + "/device/uevent");
        unsigned bus = 0;
        unsigned vendor = 0;
        unsigned product = 0;
        bool identified = false;
        std::string serial;
        for (std::string line; std::getline(uevent, line);) {
            // HID_ID=0003:00000416:0000B501: bus, vendor and product, in hex.
            if (line.rfind("HID_ID=", 0) == 0) {
                char rest = 0;
                identified = std::sscanf(line.c_str() + 7, "%x:%x:%x%c", &bus, &vendor, &product,
                                         &rest) == 3;
            } else if (line.rfind(UNIQ_KEY, 0) == 0) {
                serial = line.substr(UNIQ_KEY.size());
            }
        }
        // As hidapi: USB and Bluetooth devices only.
        if (!identified || (bus != BUS_USB_ID && bus != BUS_BLUETOOTH_ID) || vendor > 0xFFFF ||
            product > 0xFFFF || (vendorId != 0 && vendor != vendorId) ||
            (productId != 0 && product != productId)) {
            continue;
        }
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        if (info == nullptr) {
            break;
        }
        info->path = strdup(("/dev/" + node).c_str());
        info->vendor_id = static_cast<unsigned short>(vendor);
        info->product_id = static_cast<unsigned short>(product);
        info->interface_number = -1;
        info->serial_number = DuplicateWide(WideFromUtf8(serial));
        *next = info;
        next = &info->next;
    }
    return first;
}

void FreeHidrawEnumeration(hid_device_info* list) {
    while (list != nullptr) {
        hid_device_info* const next = list->next;
        std::free(list->path);
        std::free(list->serial_number);
        std::free(list);
        list = next;
    }
}

HidapiTransport::HidapiTransport(const HidapiFunctions& api) : m_api(api) {}

std::optional<std::vector<HidInterfaceEntry>> HidapiTransport::Enumerate() {
    const std::lock_guard lock(HidapiStateMutex());
    if (m_api.init() != 0) {
        return std::nullopt;
    }
    // Vendor and product 0 list every HID interface. A null list means either that none is
    // present or that enumeration failed; hidapi does not tell which, so both are "none".
    const std::unique_ptr<hid_device_info, EnumerationDeleter> list(m_api.enumerate(0, 0),
                                                                    EnumerationDeleter{&m_api});
    std::vector<HidInterfaceEntry> entries;
    for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
        HidInterfaceEntry& entry = entries.emplace_back();
        entry.readable = info->path != nullptr;
        entry.path = info->path != nullptr ? info->path : "";
        entry.vendorId = info->vendor_id;
        entry.productId = info->product_id;
        entry.serial = Utf8FromWide(info->serial_number);
        // Only ours: the others are skipped by the search, and asking costs a file read each.
        if (entry.readable && entry.vendorId == TARV_VENDOR_ID &&
            entry.productId == TARV_PRODUCT_ID && m_api.placeOf != nullptr) {
            entry.place = m_api.placeOf(info->path);
        }
    }
    return entries;
}

std::unique_ptr<HidConnection> HidapiTransport::Open(const std::string& path, OpenError* error) {
    // The connection exists before the device is opened, so an opened device always has an owner.
    auto connection = std::make_unique<HidapiConnection>(m_api);
    const OpenError result = connection->OpenPath(path);
    if (error != nullptr) {
        *error = result;
    }
    if (result != OpenError::None) {
        return nullptr;
    }
    return connection;
}

}  // namespace tarv
