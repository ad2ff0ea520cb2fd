/*
 * Maps DNS-01 provider values to and from their names and renders cert-manager inputs as debug
 * text. The nested resolver structs are rendered first and embedded as raw text in the outer
 * struct, and credential values are always replaced by the secret mask.
 */
#include "commons/config/cert_manager.h"

#include "commons/config/debug_form.h"
#include "support/secret.h"

namespace tessaly::config {
namespace {

std::string debug_resolver(const Dns01Resolver& resolver) {
  std::optional<std::string> route53;
  if (resolver.route53) {
    // Each resolver kind is rendered only when present; debug_optional then renders the present
    // and absent cases alike.
    route53 = DebugStruct("Route53Resolver")
                  .text("region", resolver.route53->region)
                  .text("hostedZoneID", resolver.route53->hosted_zone_id)
                  .finish();
  }
  std::optional<std::string> rfc2136;
  if (resolver.rfc2136) {
    rfc2136 = DebugStruct("Rfc2136Resolver")
                  .text("nameserver", resolver.rfc2136->nameserver)
                  .text("tsigKeyName", resolver.rfc2136->tsig_key_name)
                  .text("tsigAlgorithm", resolver.rfc2136->tsig_algorithm)
                  .finish();
  }
  return DebugStruct("Dns01Resolver")
      .raw("route53", debug_optional(route53))
      .raw("rfc2136", debug_optional(rfc2136))
      .finish();
}

std::string debug_credentials(const std::map<std::string, std::string>& credentials) {
  std::string out = "{";
  for (const auto& [key, value] : credentials) {
    // out has size 1 only right after the opening brace, so the separator is skipped before the
    // first key: two credentials "a" and "b" render as {"a": mask, "b": mask}, in the map's sorted
    // key order, and none render as "{}".
    out += out.size() == 1 ? "" : ", ";
    out += debug_quote(key);
    out += ": ";
    out += SecretString::k_mask;
  }
  return out + "}";
}

}  // namespace

// The enum value is used as the array index, so the enumerators and k_dns01_provider_names must
// stay in the same order.
std::string_view dns01_provider_text(Dns01Provider provider) {
  return k_dns01_provider_names[static_cast<std::size_t>(provider)];
}

// A linear, exact, case-sensitive search that inverts dns01_provider_text; any other text gives
// nullopt.
std::optional<Dns01Provider> parse_dns01_provider(std::string_view text) {
  for (std::size_t i = 0; i < k_dns01_provider_names.size(); ++i) {
    if (k_dns01_provider_names[i] == text) {
      return static_cast<Dns01Provider>(i);
    }
  }
  return std::nullopt;
}

// Indexed by the variant's alternative index, so k_cert_manager_type_names must follow the order
// of the variant's alternatives.
std::string_view CertManagerInput::type_name() const {
  return k_cert_manager_type_names[value.index()];
}

std::string debug_string(const CertManagerInput& value) {
  if (const auto* manual = std::get_if<CertManagerInput::Manual>(&value.value)) {
    return DebugStruct("Manual")
        .text("cert_path", manual->cert_path)
        .text("key_path", manual->key_path)
        .finish();
  }
  if (const auto* http01 = std::get_if<CertManagerInput::Http01>(&value.value)) {
    return DebugStruct("Http01").text("email", http01->email).finish();
  }
  // Manual and Http01 are tested first, so the remaining case is read as Dns01; the secret name
  // and email are shown, and the credentials are masked.
  const auto& dns01 = std::get<CertManagerInput::Dns01>(value.value);
  return DebugStruct("Dns01")
      .text("secret_name", dns01.secret_name)
      .raw("provider", dns01_provider_text(dns01.provider))
      .text("email", dns01.email)
      .raw("credentials", debug_credentials(dns01.credentials))
      .raw("resolver", debug_resolver(dns01.resolver))
      .finish();
}

}  // namespace tessaly::config
