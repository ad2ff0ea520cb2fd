variable "openstack_auth_url" {
  description = "OpenStack authentication URL"
  type        = string
}

variable "openstack_username" {
  description = "OpenStack username"
  type        = string
}

variable "openstack_password" {
  description = "OpenStack password"
  type        = string
  sensitive   = true
}

variable "openstack_domain" {
  description = "OpenStack domain name"
  type        = string
}

variable "openstack_tenant" {
  description = "OpenStack tenant/project name"
  type        = string
}

variable "network_name" {
  description = "Network name for VMs"
  type        = string
}

variable "network_uuid" {
  description = "Network UUID"
  type        = string
}

variable "image_uuid" {
  description = "Base image UUID for VM boot volumes"
  type        = string
}

variable "vm_name_prefix" {
  description = "VM family ID"
  type        = string
  default     = "k8s"
}

variable "master_count" {
  description = "Number of master (control plane) nodes"
  type        = number
  default     = 3
}

variable "worker_count" {
  description = "Number of worker nodes"
  type        = number
  default     = 2
}

variable "master_flavor" {
  description = "Flavor name for master nodes"
  type        = string
  default     = "va-2-8"
}

variable "worker_flavor" {
  description = "Flavor name for worker nodes"
  type        = string
  default     = "va-8-32"
}

variable "master_boot_volume_size" {
  description = "Boot volume size in GB for master nodes"
  type        = number
  default     = 128
}

variable "worker_boot_volume_size" {
  description = "Boot volume size in GB for worker nodes"
  type        = number
  default     = 256
}

variable "ssh_public_key" {
  description = "SSH public key for VM access"
  type        = string
}

variable "keypair_name" {
  description = "Name for the SSH keypair"
  type        = string
  default     = "installer-keypair"
}
