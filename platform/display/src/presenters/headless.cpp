// The headless presenter: the output image stays in memory (the scanout keeps
// it for last_output() and snapshots); there is no host input.
#include "presenters/presenter.h"

namespace display {
namespace {

class HeadlessPresenter final : public Presenter {
  public:
    const char* name() const override { return "headless"; }
    void present(const Xrgb*, Size, const ImageRect&) override {}
    void pump(const InputSink&) override {}
    void set_title(const std::string&) override {}
    void set_icon(const HostIcon&) override {}
};

} // namespace

std::unique_ptr<Presenter> create_headless_presenter(Size, std::string*) {
    return std::make_unique<HeadlessPresenter>();
}

} // namespace display
