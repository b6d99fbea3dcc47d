// The package loader's fixture: a package in a fresh folder, loaded with an allocator that hands
// out garbage and can be told to fail.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "package/package.h"
#include "support/fake_clock.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace tarv {

// Allocation that hands out garbage instead of fresh zero pages, and that can be told to fail.
inline int g_nAllocations = 0;
inline int g_nFailingAllocation = 0;  // 1-based call that returns null; 0: none

inline void* GarbageAllocate(std::size_t size) {
    if (++g_nAllocations == g_nFailingAllocation) {
        return nullptr;
    }
    void* p = std::malloc(size);
    if (p != nullptr) {
        std::memset(p, 0xA5, size);
    }
    return p;
}

class Loading : public ::testing::Test {
  protected:
    void SetUp() override {
        g_nAllocations = 0;
        g_nFailingAllocation = 0;
    }

    std::string PackagePath() const { return m_dir / "TarvUpdate.Bin"; }

    LoadOutcome Load(const testing::PackageWriter& writer, std::uint32_t tick = 1000) {
        writer.WriteTo(PackagePath());
        return LoadFile(tick);
    }

    LoadOutcome LoadFile(std::uint32_t tick = 1000) {
        m_clock.SetTick(tick);
        LoadOptions options;
        options.packagePath = PackagePath();
        options.releaseNotesPath = m_dir / "readme.txt";
        options.clock = &m_clock;
        options.allocate = &GarbageAllocate;
        return LoadPackage(m_package, options);
    }

    testing::TempDir m_dir;
    testing::FakeClock m_clock;
    CUpdatePackage m_package;
};

}  // namespace tarv
