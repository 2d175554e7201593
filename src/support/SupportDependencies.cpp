#include "support/SupportDependencies.h"

#include "store/Dependencies.h"
#include "support/AppGroupClient.h"
#include "support/HttpClient.h"
#include "support/UserDefaultsClient.h"

namespace tw {

namespace {
// A shared_ptr that does not own the process-wide object it points at.
template <class T> std::shared_ptr<T> unowned(T &object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}
} // namespace

void registerSupportDependencies() {
    Dependencies::setLiveFactory<AppGroupClient>([] { return unowned(AppGroupClient::shared()); });
    Dependencies::setLiveFactory<UserDefaultsClient>([] { return unowned(UserDefaultsClient::shared()); });
    Dependencies::setLiveFactory<APIClient>([] { return std::make_shared<APIClient>(APIClient::live()); });
}

} // namespace tw
