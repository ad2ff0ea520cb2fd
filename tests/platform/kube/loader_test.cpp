// The kubeconfig loader: context selection, files relative to the kubeconfig, `*-data`,
// credentials, exec settings and the proxy order, and its errors.

#include "platform/kube/loader.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/kube/fixtures.h"
#include "testing/temp_tree.h"

namespace tessaly::kube {
namespace {

using test::write_text;

// "c" is the cluster, "ctx" the context, "u" the user; each case adds its own lines.
std::string loader_doc(std::string_view cluster, std::string_view user,
                       std::string_view context = "{cluster: c, user: u}") {
  // Doubled braces are literal braces for fmt. The cluster text is placed right after the server
  // entry inside the cluster map, so a non-empty value must start with a comma. The user text is
  // the whole body of the user map, and the context text is the whole context value. Context other
  // names the cluster but no user.
  return fmt::format(
      "current-context: ctx\nclusters: [{{name: c, cluster: {{server: 'https://h:6443/p'{}}}}}]\n"
      "users: [{{name: u, user: {{{}}}}}]\ncontexts: [{{name: ctx, context: {}}}, "
      "{{name: other, context: {{cluster: c}}}}]\n",
      cluster, user, context);
}

// One table row. A null check marks a row that must fail, with error holding a fragment of the
// expected message.
struct LoaderCase {
  std::string name;
  std::string doc;
  std::function<void(LoadOptions&)> options = [](LoadOptions&) {};
  // Checks a success; none: the load must fail with an error containing `error`.
  std::function<void(const KubeClientConfig&)> check = nullptr;
  std::string error = {};
};

// Files live under sub, and kubeconfig_path is set to sub/config, so relative paths in the
// documents resolve against sub.
TEST(KubeconfigLoader, BuildsClientSettings) {
  testing::TempTree dir;
  std::filesystem::create_directories(dir.path() / "sub");
  write_text(dir.path() / "sub/ca.pem", "CA-FILE");
  write_text(dir.path() / "sub/cert.pem", "CERT-FILE");
  write_text(dir.path() / "sub/key.pem", "KEY-FILE");
  // Whitespace and newlines on both sides check that the token read from the file is trimmed.
  write_text(dir.path() / "sub/token", " \n token-from-file \n");
  const std::filesystem::path sub = dir.path() / "sub";

  const LoaderCase cases[] = {
      {"token and the context's namespace",
       loader_doc(", certificate-authority-data: Q0E=", "token: t"), [](LoadOptions&) {},
       [](const KubeClientConfig& c) {
         EXPECT_EQ(c.server, "https://h:6443/p");
         EXPECT_EQ(c.bearer_token, SecretString("t"));
         // The origin names the field and the cluster, and the PEM text is the decoded data.
         EXPECT_EQ(c.certificate_authority,
                   (PemMaterial{"CA", "certificate-authority-data of cluster 'c'"}));
         // The context sets no namespace, so the result falls back to "default".
         EXPECT_EQ(c.namespace_name, "default");
         EXPECT_FALSE(c.insecure_skip_tls_verify);
         EXPECT_FALSE(c.proxy_url);
       }},
      {"configured context, namespace, no user",
       loader_doc(", insecure-skip-tls-verify: true, tls-server-name: api", "token: t",
                  "{cluster: c, namespace: ns}"),
       [](LoadOptions& o) { o.context = "ctx"; },
       [](const KubeClientConfig& c) {
         EXPECT_EQ(c.namespace_name, "ns");
         // This context names no user, so user u's token is not used.
         EXPECT_FALSE(c.bearer_token);
         EXPECT_TRUE(c.insecure_skip_tls_verify);
         EXPECT_EQ(c.tls_server_name, "api");
       }},
      {"a user without an entry gives no credentials",
       loader_doc("", "token: t", "{cluster: c, user: nobody}"), [](LoadOptions&) {},
       [](const KubeClientConfig& c) { EXPECT_FALSE(c.bearer_token); }},
      {"files relative to the kubeconfig",
       loader_doc(", certificate-authority: ca.pem",
                  "client-certificate: ../sub/cert.pem, client-key: key.pem"),
       [](LoadOptions&) {},
       [&](const KubeClientConfig& c) {
         // The origin is the resolved path. Even ../sub/cert.pem is expected as plain
         // sub/cert.pem, so the path comes out normalized.
         EXPECT_EQ(c.certificate_authority, (PemMaterial{"CA-FILE", (sub / "ca.pem").string()}));
         EXPECT_EQ(c.client_certificate, (PemMaterial{"CERT-FILE", (sub / "cert.pem").string()}));
         EXPECT_EQ(c.client_key->pem, SecretString("KEY-FILE"));
         EXPECT_FALSE(c.bearer_token);
       }},
      {"data wins over files",
       loader_doc("",
                  "client-certificate: missing.pem, client-certificate-data: Q0VSVA==, "
                  "client-key-data: S0VZ"),
       [](LoadOptions&) {},
       [](const KubeClientConfig& c) {
         // The certificate data is used even though the named certificate file does not exist, so
         // the file is never read.
         EXPECT_EQ(c.client_certificate->pem, "CERT");
         EXPECT_EQ(c.client_key->pem, SecretString("KEY"));
         EXPECT_EQ(c.client_key->origin, "client-key-data of user 'u'");
       }},
      {"token file trimmed", loader_doc("", "tokenFile: token"), [](LoadOptions&) {},
       [](const KubeClientConfig& c) {
         EXPECT_EQ(c.bearer_token, SecretString("token-from-file"));
       }},
      {"basic and impersonation",
       loader_doc("", "username: a, password: '123', as: boss, as-groups: [g1, g2]"),
       [](LoadOptions&) {},
       [](const KubeClientConfig& c) {
         EXPECT_EQ(c.basic_auth, (BasicAuth{"a", SecretString("123")}));
         EXPECT_EQ(c.impersonate_user, "boss");
         EXPECT_EQ(c.impersonate_groups, (std::vector<std::string>{"g1", "g2"}));
       }},
      {"auth provider id-token",
       loader_doc("", "auth-provider: {name: oidc, config: {id-token: idt, refresh-token: r}}"),
       [](LoadOptions&) {},
       [](const KubeClientConfig& c) { EXPECT_EQ(c.bearer_token, SecretString("idt")); }},
      {"exec plugin",
       loader_doc(
           ", extensions: [{name: client.authentication.k8s.io/exec, extension: {b: 2, a: x}}]",
           "exec: {apiVersion: client.authentication.k8s.io/v1beta1, command: ./bin/plugin, "
           "args: [get], env: [{name: K, value: V}], provideClusterInfo: true}"),
       [](LoadOptions&) {},
       [&](const KubeClientConfig& c) {
         ASSERT_TRUE(c.exec);
         // A relative command with a directory part resolves against the kubeconfig's directory. A
         // bare name, as in the next row, is kept as is for a PATH lookup.
         EXPECT_EQ(c.exec->command, (sub / "bin/plugin").string());
         EXPECT_EQ(c.exec->args, (std::vector<std::string>{"get"}));
         EXPECT_EQ(c.exec->env, (std::vector<ExecEnvVar>{{"K", "V"}}));
         EXPECT_TRUE(c.exec->provide_cluster_info);
         // This JSON comes from the cluster's exec extension, with its keys written sorted: b then
         // a in the input gives a then b here.
         EXPECT_EQ(c.exec->cluster_config_json, R"({"a":"x","b":2})");
       }},
      {"exec command on PATH",
       loader_doc("", "exec: {apiVersion: client.authentication.k8s.io/v1, command: plugin}"),
       [](LoadOptions&) {},
       [](const KubeClientConfig& c) {
         EXPECT_EQ(c.exec->command, "plugin");
         // With no exec extension on the cluster, no cluster JSON is produced.
         EXPECT_FALSE(c.exec->cluster_config_json);
       }},
      {"proxy-url first", loader_doc(", proxy-url: 'http://p:1'", "token: t"),
       [](LoadOptions& o) {
         // The first environment entry is the HTTPS_PROXY value. An explicit proxy-url still takes
         // precedence over it.
         o.proxy_environment = {"http://upper:2", "http://lower:3"};
       },
       [](const KubeClientConfig& c) { EXPECT_EQ(c.proxy_url, "http://p:1"); }},
      {"then HTTPS_PROXY", loader_doc(", proxy-url: ''", "token: t"),
       [](LoadOptions& o) {
         // An empty proxy-url counts as unset, so the environment value is used.
         o.proxy_environment = {"http://upper:2", "http://lower:3"};
       },
       [](const KubeClientConfig& c) { EXPECT_EQ(c.proxy_url, "http://upper:2"); }},
      {"empty values skipped", loader_doc("", "token: t"),
       [](LoadOptions& o) {
         // An empty environment value is skipped in favour of the next one.
         o.proxy_environment = {"", "http://lower:3"};
       },
       [](const KubeClientConfig& c) { EXPECT_EQ(c.proxy_url, "http://lower:3"); }},
      // Errors.
      {"no context",
       "clusters: []\n",
       {},
       nullptr,
       "no context is configured and the kubeconfig has no current-context"},
      {"unknown context", loader_doc("", "token: t"), [](LoadOptions& o) { o.context = "x"; },
       nullptr, "context 'x' not found"},
      {"context without details",
       loader_doc("", "token: t", "null"),
       {},
       nullptr,
       "context 'ctx' has no context details"},
      {"unknown cluster",
       loader_doc("", "token: t", "{cluster: d}"),
       {},
       nullptr,
       "cluster 'd' not found"},
      {"no server",
       "current-context: x\nclusters: [{name: c, cluster: {proxy-url: p}}]\n"
       "contexts: [{name: x, context: {cluster: c}}]\n",
       {},
       nullptr,
       "cluster 'c' has no server URL"},
      {"bad base64",
       loader_doc("", "client-certificate-data: Q0VSVA, client-key-data: secret-value"),
       {},
       nullptr,
       "user 'u': client-certificate-data is not valid base64"},
      {"missing CA file",
       loader_doc(", certificate-authority: nothere.pem", ""),
       {},
       nullptr,
       "cluster 'c': certificate-authority: Failed to read '" + (sub / "nothere.pem").string()},
      {"certificate without key",
       loader_doc("", "client-certificate: cert.pem"),
       {},
       nullptr,
       "user 'u': a client certificate needs its key"},
      {"token and basic",
       loader_doc("", "token: secret-value, username: a"),
       {},
       nullptr,
       "user 'u': username/password or a bearer token may be set, but not both"},
      {"other auth provider",
       loader_doc("", "auth-provider: {name: gcp, config: {x: secret-value}}"),
       {},
       nullptr,
       "user 'u': auth provider 'gcp' is not supported"},
      {"interactive exec",
       loader_doc("",
                  "exec: {apiVersion: client.authentication.k8s.io/v1, command: p, "
                  "interactiveMode: Always}"),
       {},
       nullptr,
       "user 'u': exec plugin needs a terminal"},
      {"old exec api",
       loader_doc("", "exec: {apiVersion: client.authentication.k8s.io/v1alpha1, command: p}"),
       {},
       nullptr,
       "user 'u': exec apiVersion is not one of"},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Kubeconfig doc = parse_kubeconfig_yaml(c.doc).value();
    LoadOptions options;
    // The documents name files relative to this path, which is itself never read.
    options.kubeconfig_path = sub / "config";
    // The error rows pass {}, which gives an empty std::function instead of the default no-op, so
    // the call is guarded.
    if (c.options) c.options(options);
    const Result<KubeClientConfig> config = client_config_from_kubeconfig(doc, options);
    if (c.check) {
      ASSERT_TRUE(config) << config.error().chain();
      c.check(*config);
    } else {
      ASSERT_FALSE(config);
      const std::string message = config.error().chain();
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      // In rows such as bad base64, token and basic, or other auth provider, the refused values
      // themselves must not leak into the message.
      EXPECT_EQ(message.find("secret-value"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace tessaly::kube
