// terraform as a model: not built yet.
#include "stand_in_io.h"

namespace tessaly_stand_in {

int terraform_model(const Home&, const nlohmann::json&, const std::vector<std::string>&) {
  fail(k_exit_setup, "the terraform model is not built yet");
}

}  // namespace tessaly_stand_in
