// The Windows backend of the link's transport: HID interfaces through the system's device
// installation and HID services, reports through overlapped reads and writes.
//
// Read this header first. Every system call goes through a `WinHidFunctions` table, in plain
// types of our own, so that the logic here (the enumeration loop, the transfers and their
// deadlines) builds and is tested on any system against a fake; `RealWinHidFunctions` (Windows
// only) is the table of the real calls.
//
// Enumeration: the present interfaces of the HID class, in the system's order, each opened
// without read or write access (so a keyboard the system holds still answers) for its vendor and
// product ID, and ours for the serial number. An index that cannot be read is skipped; a path
// longer than 259 characters does not fit the device's path buffer and is skipped too. Reports:
// Windows hands HID reports over as they are on the link, 65 bytes with the report ID first, so
// nothing is translated. A read that times out stays under way, so that a report arriving just then
// is not lost: the next read takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/transport.h"

namespace tarv {

// A handle of the system (HANDLE); null is none.
using WinHandle = void*;
// One overlapped transfer under way: the OVERLAPPED record with its completion event, owned by
// the table that started it.
struct WinTransfer;

// The USB port a location path names: the path without a trailing interface of a composite
// device ("#USBMI(n)"), so that every interface of one device, and the device again after its
// reset, share it. Empty for a path that names no USB port.
std::string PlaceFromLocationPath(std::string_view location);

// The longest device path the link takes, terminator excluded.
inline constexpr std::size_t WINHID_MAX_PATH = 259;
// A write that has not completed in this time is cancelled and fails.
inline constexpr std::uint32_t WINHID_WRITE_DEADLINE_MS = 1000;

struct WinHidFunctions {
    // SetupDiGetClassDevs for the HID interface class (HidD_GetHidGuid), present interfaces
    // only. Null when the system cannot list them at all.
    void* (*openInterfaceSet)();
    // SetupDiEnumDeviceInterfaces at `index` and SetupDiGetDeviceInterfaceDetail: 1 with the
    // interface's path, 0 at the end of the list (ERROR_NO_MORE_ITEMS), -1 when this index
    // cannot be read. With the path, `location`: the first of the location paths of the HID
    // device's parent on the USB side (CM_Get_Parent, CM_DRP_LOCATION_PATHS), such as
    // "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)"; empty when it has none.
    int (*interfacePath)(void* set, std::uint32_t index, std::string& path, std::string& location);
    // SetupDiDestroyDeviceInfoList.
    void (*closeInterfaceSet)(void* set);
    // CreateFile of `path` for an existing device, shared for reading and writing with others:
    // with `transfer` for reading and writing, overlapped; without, for queries only. Null on
    // failure, with GetLastError's code in `error`.
    WinHandle (*openDevice)(const char* path, bool transfer, std::uint32_t& error);
    // HidD_GetAttributes: true with the IDs.
    bool (*attributes)(WinHandle device, std::uint16_t& vendorId, std::uint16_t& productId);
    // HidD_GetSerialNumberString, in UTF-8: true with the device's serial number string; false
    // when it has none or does not answer.
    bool (*serialNumber)(WinHandle device, std::string& serial);
    // CloseHandle.
    void (*closeHandle)(WinHandle handle);
    // WriteFile or ReadFile of `length` bytes at `data` (which must stay valid until the
    // transfer has ended) with an OVERLAPPED record and a fresh manual-reset event. Null when the
    // call failed at once.
    WinTransfer* (*startTransfer)(WinHandle device, bool write, std::uint8_t* data,
                                  std::uint32_t length);
    // Waits up to `ms` for the transfer (WaitForSingleObject on its event, then
    // GetOverlappedResult): 1 when it completed, with `count` bytes; 0 when it is still going;
    // -1 when it failed.
    int (*waitTransfer)(WinTransfer* transfer, std::uint32_t ms, std::uint32_t& count);
    // CancelIoEx when it is still going, waits for the cancellation to land, and frees it.
    void (*endTransfer)(WinHandle device, WinTransfer* transfer);
};

#ifdef _WIN32
// The system's own calls.
const WinHidFunctions& RealWinHidFunctions();
#endif

class WinHidTransport final : public HidTransport {
  public:
    // `api` is copied; its functions must stay callable for as long as any connection lives.
    explicit WinHidTransport(const WinHidFunctions& api);

    // Every HID interface present, with its IDs (0 where the interface could not be asked), its
    // place (its USB port, from the location path) and, for the device's own interfaces, its
    // serial number (empty when it does not say), in the system's order. Nothing when the system
    // cannot list them at all.
    std::optional<std::vector<HidInterfaceEntry>> Enumerate() override;

    // Opens `path` for overlapped reading and writing. On failure: PermissionDenied when access
    // is denied, Gone when the path is not there (any more), Other for everything else.
    std::unique_ptr<HidConnection> Open(const std::string& path,
                                        OpenError* error = nullptr) override;

  private:
    WinHidFunctions m_api;
};

}  // namespace tarv
