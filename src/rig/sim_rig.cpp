#include "rig/sim_rig.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "sim/simulator.h"

namespace tarv {
namespace {

// How long the simulated operator takes to unplug a device after its run and to plug in the
// next one.
constexpr std::uint32_t OPERATOR_UNPLUG_MS = 1000;
constexpr std::uint32_t OPERATOR_PLUG_MS = 1000;
// A port stays empty for at least this many polls, as it does for a person's second at 200 ms a
// poll. On a virtual clock that the runs on other ports move on by seconds at a time, the
// second alone could pass between two polls, and a device swapped unseen would be taken for the
// one just updated.
constexpr std::uint64_t OPERATOR_PLUG_POLLS = 5;

bool Due(std::uint32_t at, std::uint32_t now) {
    return static_cast<std::int32_t>(now - at) >= 0;
}

class CSimRig final : public DeviceRig {
  public:
    explicit CSimRig(const SimOptions& options)
        : m_clock(options.instant ? static_cast<Clock&>(m_virtualClock) : SystemClock::Instance()),
          m_bench(m_clock, !options.instant),
          m_bInstant(options.instant),
          m_bOperator(options.devices > 0) {}

    std::string Setup(const SimOptions& options);

    CHidLink& Link() override { return m_link; }
    HidTransport& Transport() override { return m_bench.Transport(); }
    InUseMarker& Marker() override { return m_bench.Marker(); }
    Clock& RunClock() override { return m_clock; }
    // Without the simulated operator nothing on the virtual clock changes between runs: only a
    // person (or a signal) ends the wait, in real time. With the operator the series always
    // moves on to its end, at the virtual clock's speed.
    Clock& PollClock() override {
        return m_bInstant && !m_bOperator ? SystemClock::Instance() : m_clock;
    }
    void OnRunStarted(const std::string& place) override { PortAt(place).running = true; }
    void OnRunEnded(const std::string& place) override;
    void OnPoll() override;
    bool AllDone() const override { return m_bAllDone; }
    void Attach() override;
    std::vector<std::string> Finish() override { return m_bench.Finish(); }
    SimBench& Bench() { return m_bench; }

  private:
    // One port of the row, as the operator sees it.
    struct Port {
        std::string place;
        std::optional<std::size_t> device;        // the device plugged in, if any
        bool ranSincePlug = false;                // a run on that device has ended
        bool running = false;                     // a run is going on it: they wait for its end
        std::optional<std::uint32_t> unplugAt{};  // the tick at which they unplug it
        std::optional<std::uint32_t> plugAt{};    // and plug in the next one
        std::uint64_t plugPoll = 0;               // not before this poll
    };
    void UpdateAllDone();
    // The port at `place`; the first for a device whose place cannot be told.
    Port& PortAt(const std::string& place);

    VirtualClock m_virtualClock;
    Clock& m_clock;
    SimBench m_bench;
    const bool m_bInstant;
    CHidLink m_link{m_bench.Transport(), m_bench.Marker(), m_clock};

    // The operator of continuous mode: what is on each port, and what they do next there.
    bool m_bOperator = false;
    std::vector<Port> m_ports;
    std::size_t m_nNext = 0;  // the next device to plug in
    std::uint64_t m_nPolls = 0;
    bool m_bAllDone = false;
};

std::string CSimRig::Setup(const SimOptions& options) {
    std::string error = m_bench.Setup(options);
    const std::size_t ports = options.ports > 1 ? static_cast<std::size_t>(options.ports) : 1;
    for (std::size_t k = 0; k < ports && error.empty(); ++k) {
        m_ports.push_back({"sim-port-" + std::to_string(k + 1), k});
    }
    m_nNext = ports;
    return error;
}

void CSimRig::Attach() {
    sim::SimulatedDevice& first = m_bench.Device(*m_ports.front().device);
    if (!first.IsPresent()) {
        first.PlugIn();
    }
}

void CSimRig::OnRunEnded(const std::string& place) {
    if (!m_bOperator) {
        return;
    }
    Port& port = PortAt(place);
    port.running = false;
    port.ranSincePlug = true;
    // A retry that the poll started before the operator got there does not put them off.
    if (m_nNext < m_bench.DeviceCount() && !port.unplugAt && !port.plugAt) {
        port.unplugAt = m_clock.TickCount() + OPERATOR_UNPLUG_MS;
    }
    UpdateAllDone();
}

CSimRig::Port& CSimRig::PortAt(const std::string& place) {
    const auto port = std::find_if(m_ports.begin(), m_ports.end(),
                                   [&](const Port& p) { return p.place == place; });
    return port != m_ports.end() ? *port : m_ports.front();
}

void CSimRig::OnPoll() {
    const std::uint32_t now = m_clock.TickCount();
    ++m_nPolls;
    for (Port& port : m_ports) {
        // Nobody pulls a device whose bar is moving: a retry the poll started is let finish.
        if (port.unplugAt && Due(*port.unplugAt, now) && !port.running) {
            m_bench.Device(*port.device).Unplug();
            port.plugAt = now + OPERATOR_PLUG_MS;
            port.plugPoll = m_nPolls + OPERATOR_PLUG_POLLS;
            port.unplugAt.reset();
        }
        if (port.plugAt && Due(*port.plugAt, now) && m_nPolls >= port.plugPoll) {
            // The device put away a while ago is done with: the poll has let go of it by now.
            m_bench.Retire(*port.device);
            port.device.reset();
            port.plugAt.reset();
            if (m_nNext < m_bench.DeviceCount()) {
                port.device = m_nNext++;
                port.ranSincePlug = false;
                m_bench.Device(*port.device).PlugInAt(port.place);
            }
        }
    }
    UpdateAllDone();
}

void CSimRig::UpdateAllDone() {
    // Every device has been plugged in, and every one still on its port has had its run.
    m_bAllDone = m_bOperator && m_nNext >= m_bench.DeviceCount() &&
                 std::all_of(m_ports.begin(), m_ports.end(), [](const Port& p) {
                     return !p.running && !p.unplugAt && !p.plugAt && (!p.device || p.ranSincePlug);
                 });
}

}  // namespace

std::unique_ptr<DeviceRig> MakeSimRig(const SimOptions& options, std::string& error) {
    auto rig = std::make_unique<CSimRig>(options);
    error = rig->Setup(options);
    if (!error.empty()) {
        return nullptr;
    }
    return rig;
}

SimBench* SimBenchOf(DeviceRig& rig) {
    auto* sim = dynamic_cast<CSimRig*>(&rig);
    return sim != nullptr ? &sim->Bench() : nullptr;
}

}  // namespace tarv
