// The installed main module's features set to the run's feature choices.
#pragma once

namespace TrelisInstaller {
namespace Options {
class IOptions;
}

// Sets each feature of the installed main module (x86 product, then x64
// product) to installed or absent as the options' main-module feature bits
// say, with the Windows Installer's own user interface off, and saves the
// drive properties for each product. A feature the product does not have is
// passed over; false when Windows Installer refused another one (each
// refusal is logged). Nothing happens when the main module is not installed.
bool ApplyMainModuleFeatures(Options::IOptions& options);

}  // namespace TrelisInstaller
