output "master_ips" {
  description = "IP addresses of master nodes"
  value       = [for key, vm in openstack_compute_instance_v2.vms : vm.access_ip_v4 if startswith(key, "master-")]
}

output "worker_ips" {
  description = "IP addresses of worker nodes"
  value       = [for key, vm in openstack_compute_instance_v2.vms : vm.access_ip_v4 if startswith(key, "worker-")]
}

output "all_vms" {
  description = "All VM details"
  value = {
    for key, vm in openstack_compute_instance_v2.vms : vm.name => {
      ip   = vm.access_ip_v4
      role = startswith(key, "master-") ? "master" : "worker"
    }
  }
}
