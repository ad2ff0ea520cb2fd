#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/provisioner.h"

namespace tessaly {

Result<ProvisionResult> VirtuozzoProvider::provision(std::stop_token /*stop*/) const {
  return Error("the Terraform run is not available in this build");
}

}  // namespace tessaly
