#include "fake_hidapi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarv::testing {
namespace {

// The fake the table's functions act on: set by the constructor, cleared by the destructor, and
// read only through Current().
FakeHidapi* g_pCurrent = nullptr;

FakeHidapi& Current() {
    if (g_pCurrent == nullptr) {
        std::abort();  // a table outlived its fake
    }
    return *g_pCurrent;
}

// Marks one call into the library's process-wide state for as long as it runs.
class GlobalCall {
  public:
    // fetch_add returns the count from before this call, so a nonzero value means another global
    // call was still running and counts as an overlap; every such call also adds one to
    // globalStateWrites.
    explicit GlobalCall(FakeHidapi& fake) : m_fake(fake) {
        if (m_fake.insideGlobalCall.fetch_add(1) != 0) {
            m_fake.overlaps.fetch_add(1);
        }
        ++m_fake.globalStateWrites;
    }
    ~GlobalCall() { m_fake.insideGlobalCall.fetch_sub(1); }
    GlobalCall(const GlobalCall&) = delete;
    GlobalCall& operator=(const GlobalCall&) = delete;

  private:
    FakeHidapi& m_fake;
};

int Init() {
    FakeHidapi& fake = Current();
    const GlobalCall call(fake);
    ++fake.initCalls;
    return fake.initResult;
}

hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) {
    FakeHidapi& fake = Current();
    const GlobalCall call(fake);
    // The ids are only recorded: every scripted interface is returned whatever ids were asked for.
    // The tail pointer appends each new entry, so the list keeps the script's order.
    fake.enumerateArgs.emplace_back(vendorId, productId);
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const FakeInterface& scripted : fake.interfaces) {
        auto* info = new hid_device_info{};
        // The path is duplicated with strdup and the serial copied with its terminator into new[],
        // matching the std::free and delete[] used when lists are freed; an absent path or serial
        // stays null.
        info->path = scripted.path ? strdup(scripted.path->c_str()) : nullptr;
        info->vendor_id = scripted.vendorId;
        info->product_id = scripted.productId;
        if (scripted.serial) {
            info->serial_number = new wchar_t[scripted.serial->size() + 1];
            std::copy_n(scripted.serial->c_str(), scripted.serial->size() + 1, info->serial_number);
        }
        *tail = info;
        tail = &info->next;
    }
    // An empty script returns null and records no list, so there is nothing to free.
    if (head != nullptr) {
        fake.liveLists.insert(head);
    }
    return head;
}

void FreeEnumeration(hid_device_info* list) {
    FakeHidapi& fake = Current();
    const GlobalCall call(fake);
    if (list == nullptr) {
        return;
    }
    // A list that Enumerate did not return, or one already freed, counts as a misuse and is left
    // alone; null is accepted silently.
    if (fake.liveLists.erase(list) == 0) {
        ++fake.misuses;
        return;
    }
    ++fake.listsFreed;
    while (list != nullptr) {
        hid_device_info* next = list->next;
        std::free(list->path);
        delete[] list->serial_number;
        delete list;
        list = next;
    }
}

hid_device* OpenPath(const char* path) {
    FakeHidapi& fake = Current();
    const GlobalCall call(fake);
    fake.openedPaths.emplace_back(path);
    // The path is recorded in openedPaths even when the scripted errno makes the open fail.
    if (const auto failure = fake.openErrno.find(path); failure != fake.openErrno.end()) {
        errno = failure->second;
        return nullptr;
    }
    // The handle is the new FakeDevice's own address, which Find maps back.
    FakeDevice& device = fake.devices.emplace_back();
    device.path = path;
    return reinterpret_cast<hid_device*>(&device);
}

int Write(hid_device* handle, const unsigned char* data, std::size_t length) {
    FakeHidapi& fake = Current();
    // Write and ReadTimeout only check the handle and take no GlobalCall, so they count neither as
    // overlaps nor as global state writes.
    if (fake.Find(handle) == nullptr) {
        ++fake.misuses;
        return -1;
    }
    fake.writes.emplace_back(data, data + length);
    // A scripted writeResult replaces the return value; otherwise the whole length counts as
    // written.
    return fake.writeResult.value_or(static_cast<int>(length));
}

int ReadTimeout(hid_device* handle, unsigned char* data, std::size_t length, int milliseconds) {
    FakeHidapi& fake = Current();
    if (fake.Find(handle) == nullptr) {
        ++fake.misuses;
        return -1;
    }
    fake.readLengths.push_back(length);
    fake.readTimeouts.push_back(milliseconds);
    // With nothing queued, the read returns 0: no data before the timeout.
    if (fake.reads.empty()) {
        return 0;
    }
    const FakeRead read = fake.reads.front();
    fake.reads.pop_front();
    // The payload is cut to the caller's buffer, but the scripted result is returned as it stands,
    // so a read may report more or fewer bytes than it copied.
    std::copy_n(read.payload.begin(), std::min(read.payload.size(), length), data);
    if (read.errnoValue != 0) {
        errno = read.errnoValue;
    }
    return read.result;
}

void Close(hid_device* handle) {
    FakeHidapi& fake = Current();
    const GlobalCall call(fake);
    // Counted even for an unknown or already closed handle; a second Close of the same handle
    // finds it closed and adds a misuse.
    ++fake.closeCalls;
    FakeDevice* device = fake.Find(handle);
    if (device == nullptr) {
        ++fake.misuses;
        return;
    }
    ++device->closes;
}

int Access(const char* path, int /*mode*/) {
    FakeHidapi& fake = Current();
    if (const auto failure = fake.accessErrno.find(path); failure != fake.accessErrno.end()) {
        errno = failure->second;
        return -1;
    }
    return 0;
}

std::string PlaceOf(const char* path) {
    FakeHidapi& fake = Current();
    fake.placeQueries.emplace_back(path);
    const auto place = fake.places.find(path);
    // An unknown path gives an empty string.
    return place != fake.places.end() ? place->second : std::string();
}

}  // namespace

FakeHidapi::FakeHidapi() {
    g_pCurrent = this;
}

// Frees the lists that the code under test never handed back to FreeEnumeration.
FakeHidapi::~FakeHidapi() {
    g_pCurrent = nullptr;
    for (hid_device_info* list : liveLists) {
        while (list != nullptr) {
            hid_device_info* next = list->next;
            std::free(list->path);
            delete[] list->serial_number;
            delete list;
            list = next;
        }
    }
}

HidapiFunctions FakeHidapi::Functions() {
    return HidapiFunctions{
        .init = Init,
        .enumerate = Enumerate,
        .freeEnumeration = FreeEnumeration,
        .openPath = OpenPath,
        .write = Write,
        .readTimeout = ReadTimeout,
        .close = Close,
        .access = Access,
        .placeOf = PlaceOf,
    };
}

FakeDevice* FakeHidapi::Find(hid_device* handle) {
    for (FakeDevice& device : devices) {
        if (reinterpret_cast<hid_device*>(&device) == handle) {
            // A closed device is not found, so any use after Close counts as a misuse.
            return device.closes == 0 ? &device : nullptr;
        }
    }
    return nullptr;
}

}  // namespace tarv::testing
