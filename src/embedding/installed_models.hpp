// Model files that come with the installation rather than with a database: the text model of
// an installed model package and the vocabulary shipped with pyqlt. The core cannot look for
// them itself (they are found through the interpreter's packages), so a higher floor installs
// a locator; without one nothing is installed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qlt {

struct InstalledFile {
    std::filesystem::path path;
    std::string origin;   // for people: which package or which part of pyqlt holds it
    std::string problem;  // why it cannot be used (a damaged file); empty when it can
};

struct InstalledTextModel {
    std::optional<InstalledFile> model;
    std::optional<InstalledFile> vocabulary;
};

using InstalledModelLocator = std::function<InstalledTextModel()>;

void install_model_locator(InstalledModelLocator locator);
// Asks the locator each time, so a package installed while the process runs is found.
InstalledTextModel installed_text_model();

}  // namespace qlt
