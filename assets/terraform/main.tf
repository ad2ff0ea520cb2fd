terraform {
  required_version = ">=1.12"

  required_providers {
    openstack = {
      source  = "terraform-provider-openstack/openstack"
      version = "~> 3.1.0"
    }
    cloudinit = {
      source  = "hashicorp/cloudinit"
      version = "~> 2.3"
    }
  }
}

provider "openstack" {
  auth_url    = var.openstack_auth_url
  user_name   = var.openstack_username
  password    = var.openstack_password
  domain_name = var.openstack_domain
  tenant_name = var.openstack_tenant
}

locals {
  masters = {
    for i in range(var.master_count) : "master-${i}" => {
      name             = "${var.vm_name_prefix}-master-${i}"
      flavor           = var.master_flavor
      boot_volume_size = var.master_boot_volume_size
    }
  }

  workers = {
    for i in range(var.worker_count) : "worker-${i}" => {
      name             = "${var.vm_name_prefix}-worker-${i}"
      flavor           = var.worker_flavor
      boot_volume_size = var.worker_boot_volume_size
    }
  }

  vms = merge(local.masters, local.workers)
}

resource "openstack_compute_keypair_v2" "installer" {
  name       = var.keypair_name
  public_key = var.ssh_public_key

  lifecycle {
    ignore_changes = [public_key]
  }
}

resource "openstack_compute_instance_v2" "vms" {
  for_each = local.vms

  name            = each.value.name
  flavor_name     = each.value.flavor
  key_pair        = openstack_compute_keypair_v2.installer.name
  security_groups = ["default"]

  metadata = {
    ha_enabled = "True"
  }

  network {
    access_network = false
    name           = var.network_name
    uuid           = var.network_uuid
  }

  block_device {
    uuid                  = var.image_uuid
    source_type           = "image"
    destination_type      = "volume"
    volume_size           = each.value.boot_volume_size
    volume_type           = "standard"
    boot_index            = 0
    delete_on_termination = true
  }
}
