// The simulated device through /dev/uhid: the kernel's HID core, hidraw and hidapi see it as a
// USB HID device, without USB underneath. For a developer's own machine (it needs access to
// /dev/uhid) and the test VM.
//
// Its physical path (the kernel's HID_PHYS) is what the updater takes for the device's place,
// less a trailing "/inputN". USB gives each port its own; here the maker names it, so that
// several devices can sit side by side, each at a place of its own that it keeps when it leaves
// the bus at its reset and comes back.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simdevice/kernel_endpoint.h"

struct uhid_event;  // <linux/uhid.h>

namespace tarv::simdevice {

class UhidEndpoint final : public KernelEndpoint {
  public:
    static constexpr const char* DEFAULT_PHYS = "tarv-sim-device";

    // Empty when uhid's request has room for `phys`, otherwise why not: a path cut short could
    // give two devices the same place.
    static std::string CheckPhys(std::string_view phys);

    // Connect, Disconnect, ReadOutput and WriteInput are for one thread, which Connect raises
    // to a real-time priority just below the reader's when it may.
    explicit UhidEndpoint(std::string node = "/dev/uhid", std::string phys = DEFAULT_PHYS);
    ~UhidEndpoint() override;

    bool Connect(std::string& error) override;
    void Disconnect() override;
    int ReadOutput(std::span<std::uint8_t, DEVICE_REPORT_SIZE> report, int timeoutMs) override;
    InputResult WriteInput(std::span<const std::uint8_t> report) override;

  private:
    // uhid has no flow control: a writer on hidraw never waits for the device, and the kernel
    // drops output reports once 32 are queued. So a thread of its own takes every event off the
    // node as it comes and keeps the reports for ReadOutput, however slowly that is called.
    void Reader();
    void Answer(const ::uhid_event& request);

    std::string m_node;
    std::string m_phys;
    int m_fd = -1;  // one open of the node is one device
    std::thread m_reader;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::vector<std::uint8_t>> m_reports;  // guarded by m_mutex
};

}  // namespace tarv::simdevice
