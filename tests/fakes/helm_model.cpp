// helm as a model: not built yet.
#include "stand_in_io.h"

namespace tessaly_stand_in {

int helm_model(const Home&, const nlohmann::json&, const std::vector<std::string>&) {
  fail(k_exit_setup, "the helm model is not built yet");
}

}  // namespace tessaly_stand_in
