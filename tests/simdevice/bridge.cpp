/*
 * Pumps reports between a kernel endpoint and the bench's current simulated device, one round per
 * Step. Each round first checks the device's path: a change detaches, and a non-empty path with no
 * connection attaches, opening the transport connection before connecting the endpoint. While
 * connected, a round moves at most one host report to the device and queues the device's replies
 * in m_pendingInput until the endpoint takes them. In operator mode, Operate unplugs a written,
 * quiet device, plugs in the next one after a delay, and ends the run after the last.
 */
#include "simdevice/bridge.h"

#include <algorithm>
#include <array>

namespace tarv::simdevice {
namespace {

// Compares ticks so that wraparound is handled: the difference is read as signed, so at=0xFFFFFFF0
// and now=0x10 gives 32 (due), while a now just before at gives a negative result. This holds only
// while the two are less than 2^31 ticks apart.
bool Due(std::uint32_t at, std::uint32_t now) {
    return static_cast<std::int32_t>(now - at) >= 0;
}

}  // namespace

DeviceBridge::DeviceBridge(SimBench& bench, KernelEndpoint& endpoint, Clock& clock,
                           bool operatorMode, std::function<void(const std::string&)> log,
                           BridgeOptions options)
    : m_bench(bench),
      m_endpoint(endpoint),
      m_clock(clock),
      m_bOperator(operatorMode),
      m_log(std::move(log)),
      m_options(options) {}

// The destructor also detaches, so the endpoint leaves the bus even when Run was never called.
DeviceBridge::~DeviceBridge() {
    Detach();
}

std::string DeviceBridge::Run(const std::atomic<bool>& stop) {
    std::string error;
    // The loop ends on the stop flag, on an endpoint error, or when Step returns false because the
    // operator is done.
    while (!stop.load(std::memory_order_relaxed) && error.empty()) {
        if (!Step(error)) {
            break;
        }
    }
    Detach();
    return error;
}

void DeviceBridge::Attach(std::string& error) {
    sim::SimulatedDevice& device = m_bench.Device(m_nCurrent);
    const std::string path = device.Path();
    // The connection is opened before the endpoint connects, so the host never sees a device that
    // the bridge cannot reach. If Connect fails, the connection is dropped and the non-empty error
    // ends the run.
    m_connection = m_bench.Transport().Open(path);
    if (!m_connection) {
        return;  // gone again already; the next round sees it
    }
    if (!m_endpoint.Connect(error)) {
        m_connection.reset();
        return;
    }
    // Restarting m_lastReportAt here means that, if the host never writes, the operator's quiet
    // period counts from the moment the device came on the bus.
    m_connectedPath = path;
    m_lastReportAt = m_clock.TickCount();
    m_log("device " + std::to_string(m_nCurrent + 1) + " on the bus (" + path + ")");
}

void DeviceBridge::Detach() {
    if (!m_connection) {
        return;
    }
    // Replies not yet taken belong to the device that is leaving and are dropped, so they never
    // reach its successor.
    m_pendingInput.clear();
    m_connection.reset();
    m_endpoint.Disconnect();
    m_log("device " + std::to_string(m_nCurrent + 1) + " off the bus");
    m_connectedPath.clear();
}

bool DeviceBridge::Step(std::string& error) {
    if (m_bDone) {
        return false;
    }
    sim::SimulatedDevice& device = m_bench.Device(m_nCurrent);
    const std::string path = device.Path();
    // A device that reset comes back under a new path; to the host that is a new device too.
    if (m_connection && path != m_connectedPath) {
        Detach();
    }
    // With an empty path nothing is attached, and the round only sleeps for pollMs.
    if (!m_connection && !path.empty()) {
        Attach(error);
        if (!error.empty()) {
            return false;
        }
    }

    if (m_connection) {
        std::array<std::uint8_t, DEVICE_REPORT_SIZE> output{};
        // The read waits at most pollMs; both 0 and -1 skip the write.
        const int n = m_endpoint.ReadOutput(output, m_options.pollMs);
        if (n > 0) {
            // The link's view of a report: the report ID first, 65 bytes in all.
            HidReport report{};
            // The endpoint's bytes land after a zero report ID byte: n=64 fills bytes 1 to 64 of
            // the 65.
            std::copy_n(output.begin(), static_cast<std::size_t>(n), report.begin() + 1);
            m_connection->Write(report);
            ++m_nFromHost;
            m_lastReportAt = m_clock.TickCount();
        }
        HidReport reply{};
        int r;
        // This drains every reply that is ready now (timeout 0) and strips the ID byte, so a read
        // of r bytes queues r-1 payload bytes.
        while ((r = m_connection->Read(reply, 0)) > 0) {
            m_pendingInput.emplace_back(reply.begin() + 1, reply.begin() + r);
        }
        // Replies go out in order. NotNow keeps the front one for the next round; Failed drops it
        // uncounted, so one rejected report cannot stall the queue.
        while (!m_pendingInput.empty()) {
            const InputResult result = m_endpoint.WriteInput(m_pendingInput.front());
            if (result == InputResult::NotNow) {
                break;
            }
            if (result == InputResult::Taken) {
                ++m_nToHost;
            }
            m_pendingInput.pop_front();
        }
    } else {
        m_clock.SleepFor(static_cast<std::uint32_t>(m_options.pollMs));
    }

    if (m_bOperator) {
        Operate();
    }
    return !m_bDone;
}

// Operate has two states: waiting for m_plugAt, or watching the current device. Plugging in
// advances m_nCurrent first, so the next Step sees the new device's path and attaches to it.
void DeviceBridge::Operate() {
    const std::uint32_t now = m_clock.TickCount();
    if (m_bPlugPending) {
        if (Due(m_plugAt, now)) {
            m_bPlugPending = false;
            ++m_nCurrent;
            m_bench.Device(m_nCurrent).PlugIn();
        }
        return;
    }
    sim::SimulatedDevice& device = m_bench.Device(m_nCurrent);
    // A run has written the device in update mode and the host has gone quiet.
    const bool written = device.Resets() > 0 && device.DataReports() > 0;
    // Quiet is measured from the last host report or from the attach. With the last report at 5000
    // and operatorQuietMs 1500, the unplug comes at tick 6500 or later.
    if (!written || !Due(m_lastReportAt + m_options.operatorQuietMs, now)) {
        return;
    }
    device.Unplug();
    Detach();
    // With three devices, index 2 is the last: m_bDone is set, Step returns false and Run ends.
    // Otherwise the next plug-in is due operatorPlugMs from now.
    if (m_nCurrent + 1 >= m_bench.DeviceCount()) {
        m_log("the last device is done");
        m_bDone = true;
        return;
    }
    m_plugAt = now + m_options.operatorPlugMs;
    m_bPlugPending = true;
}

}  // namespace tarv::simdevice
