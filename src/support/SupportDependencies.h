// Puts the support library's shared values into the dependency container.
#pragma once

namespace tw {

// Registers live factories for AppGroupClient, UserDefaultsClient and APIClient: each resolves to
// the process's one shared value (AppGroupClient::shared(), UserDefaultsClient::shared(),
// APIClient::live()) on its first lookup. Call once at start-up, before the first lookup.
void registerSupportDependencies();

} // namespace tw
