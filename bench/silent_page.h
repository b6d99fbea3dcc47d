// A progress page for the benchmarks: it shows nothing, says a message on stderr (a bench run
// that fails says why) and answers every question with Yes.
#pragma once

#include <cstdio>
#include <string_view>

#include "update/progress_page.h"

namespace tarv::bench {

class SilentPage : public ProgressPage {
  public:
    void SetStatusText(std::string_view) override {}
    void PostProgress() override {}
    MessageAnswer ShowMessage(std::string_view text, MessageButtons) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
        return MessageAnswer::Yes;
    }
    void ArmRunEndTimer() override {}
    void PlaySuccessSound() override {}
};

}  // namespace tarv::bench
