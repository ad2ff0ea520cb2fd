// Stands in for operator installation until it lands; a bundle with operators fails here.
#include "commons/executors/tasks/product/operator/install_operator.h"

namespace tessaly::product {

Result<void> install_operator(const catalogue::Operator& op, const InstallContext&, std::stop_token,
                              const helm::ChartDeploySettings&) {
  return Error::format("operator '{}' cannot be installed by this build", op.name);
}

}  // namespace tessaly::product
