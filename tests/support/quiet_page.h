// A progress page that shows nothing and answers every box with Yes: for tests that drive runs
// and look at what they leave, not at what they say.
#pragma once

#include <string_view>

#include "update/progress_page.h"

namespace tarv::testing {

class QuietPage final : public ProgressPage {
  public:
    void SetStatusText(std::string_view) override {}
    void PostProgress() override {}
    MessageAnswer ShowMessage(std::string_view, MessageButtons) override {
        return MessageAnswer::Yes;
    }
    void ArmRunEndTimer() override {}
    void PlaySuccessSound() override {}
};

}  // namespace tarv::testing
