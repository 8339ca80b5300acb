#include "embedding/installed_models.hpp"

#include <memory>
#include <mutex>

namespace qlt {
namespace {

std::mutex locator_mutex;
std::shared_ptr<const InstalledModelLocator> locator;

}  // namespace

void install_model_locator(InstalledModelLocator installed) {
    std::lock_guard guard(locator_mutex);
    locator = std::make_shared<const InstalledModelLocator>(std::move(installed));
}

InstalledTextModel installed_text_model() {
    std::shared_ptr<const InstalledModelLocator> current;
    {
        std::lock_guard guard(locator_mutex);
        current = locator;
    }
    // Called without the mutex: the locator may take the interpreter lock.
    return current && *current ? (*current)() : InstalledTextModel{};
}

}  // namespace qlt
