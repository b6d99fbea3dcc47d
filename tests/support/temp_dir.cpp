/*
 * TempDir creates a fresh, randomly named directory under the system temp directory when it is
 * constructed, and removes it with all its contents when it is destroyed.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tarv::testing {

TempDir::TempDir() {
    // A random name, created only when nothing is there yet: what mkdtemp does, on every system.
    std::random_device entropy;
    std::mt19937_64 random(entropy());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name is taken, so another 48-bit name is tried.
    // After 100 clashes it throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tarv-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            m_path = base / name;
            return;
        }
    }
    throw std::runtime_error("no fresh test directory could be made in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so that the destructor never throws.
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace tarv::testing
