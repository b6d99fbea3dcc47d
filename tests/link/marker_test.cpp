// The in-use marker across real processes: the marker this machine's other updaters see.
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "link/shared_marker.h"
#include "marker_holder.h"
#include "platform/in_use_marker.h"

namespace tarv {
namespace {

// A name of our own, so that tests running side by side, or an updater running on this machine,
// do not meet.
std::string UniqueName(const char* what) {
    return std::string("TARV_UPDATER-test-") + what + "-" + std::to_string(std::random_device{}());
}

InUseMarker::Result CreateHere(const std::string& name, std::unique_ptr<InUseMarker::Hold>& hold) {
    return platform::MakeMachineMarker(name)->Create(hold);
}

TEST(InUseMarker, AnotherProcessFindsItWhileHeldAndNotAfterwards) {
    const std::string name = UniqueName("orderly");
    MarkerHolder holder(name);
    ASSERT_EQ(holder.Said(), "created");

    std::unique_ptr<InUseMarker::Hold> hold;
    EXPECT_EQ(CreateHere(name, hold), InUseMarker::Result::AlreadyExists);
    EXPECT_EQ(hold, nullptr);

    holder.Release();
    EXPECT_EQ(CreateHere(name, hold), InUseMarker::Result::Created);
    EXPECT_NE(hold, nullptr);
}

TEST(InUseMarker, VanishesWhenItsHolderIsKilled) {
    const std::string name = UniqueName("killed");
    MarkerHolder holder(name);
    ASSERT_EQ(holder.Said(), "created");
    holder.Kill();

    std::unique_ptr<InUseMarker::Hold> hold;
    EXPECT_EQ(CreateHere(name, hold), InUseMarker::Result::Created) << "no stale marker";
}

TEST(InUseMarker, OthersSeeOursUntilWeReleaseIt) {
    const std::string name = UniqueName("ours");
    std::unique_ptr<InUseMarker::Hold> hold;
    ASSERT_EQ(CreateHere(name, hold), InUseMarker::Result::Created);
    EXPECT_EQ(MarkerHolder(name).Said(), "exists");

    hold.reset();
    MarkerHolder later(name);
    EXPECT_EQ(later.Said(), "created");
}

// One station's links share the machine's marker: another process sees it from the first open
// device to the last one closed, and the links never take each other for another updater.
TEST(SharedInUseMarker, HeldWhileAnyOfTheStationsDevicesIsOpen) {
    const std::string name = UniqueName("shared");
    const std::unique_ptr<InUseMarker> machine = platform::MakeMachineMarker(name);
    CSharedInUseMarker shared(*machine);
    std::unique_ptr<InUseMarker::Hold> first;
    std::unique_ptr<InUseMarker::Hold> second;
    ASSERT_EQ(shared.Create(first), InUseMarker::Result::Created);
    EXPECT_EQ(MarkerHolder(name).Said(), "exists");
    ASSERT_EQ(shared.Create(second), InUseMarker::Result::Created) << "not another updater";
    EXPECT_EQ(shared.Holders(), 2);

    first.reset();
    EXPECT_EQ(MarkerHolder(name).Said(), "exists") << "the second device is still open";
    second.reset();
    EXPECT_EQ(shared.Holders(), 0);
    {
        MarkerHolder other(name);
        EXPECT_EQ(other.Said(), "created") << "the last close let it go";
        std::unique_ptr<InUseMarker::Hold> refused;
        EXPECT_EQ(shared.Create(refused), InUseMarker::Result::AlreadyExists);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(shared.Holders(), 0);
    }
    ASSERT_EQ(shared.Create(first), InUseMarker::Result::Created) << "free again";
}

// A marker that cannot be made leaves the devices usable, as with one link, and counts whole.
TEST(SharedInUseMarker, AMarkerThatCannotBeMadeStillHandsOutHolds) {
    class Failing final : public InUseMarker {
      public:
        int creates = 0;
        Result Create(std::unique_ptr<Hold>& hold) override {
            ++creates;
            hold.reset();
            return Result::Failed;
        }
    } machine;
    CSharedInUseMarker shared(machine);
    std::unique_ptr<InUseMarker::Hold> a;
    std::unique_ptr<InUseMarker::Hold> b;
    EXPECT_EQ(shared.Create(a), InUseMarker::Result::Failed);
    EXPECT_EQ(shared.Create(b), InUseMarker::Result::Failed) << "never Created without it";
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(shared.Holders(), 2);
    EXPECT_EQ(machine.creates, 1);
    a.reset();
    b.reset();
    EXPECT_EQ(shared.Holders(), 0);
}

}  // namespace
}  // namespace tarv
