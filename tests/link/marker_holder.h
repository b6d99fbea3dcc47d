// Another process holding the in-use marker: tarv-hold-marker, with a pipe to its standard input
// and one from its output. One implementation per system.
#pragma once

#include <memory>
#include <string>

namespace tarv {

class MarkerHolder {
  public:
    // Starts tarv-hold-marker NAME.
    explicit MarkerHolder(const std::string& name);
    ~MarkerHolder();
    MarkerHolder(const MarkerHolder&) = delete;
    MarkerHolder& operator=(const MarkerHolder&) = delete;

    // The child's verdict: "created", "exists" or "failed"; "(nothing)" when it said nothing.
    std::string Said();
    // Ends the child the orderly way: its standard input closes.
    void Release();
    // Ends it as a crash would.
    void Kill();

  private:
    struct Child;
    std::unique_ptr<Child> m_child;
};

}  // namespace tarv
