# Sourced by the image scripts and tests: podman as these machines need it, set up in
# files of the build's own and never in the machine's. runc as the runtime, cgroupfs as
# the cgroup manager (containers.conf through CONTAINERS_CONF), events to a file rather
# than the journal. The default ulimits stay podman's own: the containers are started
# with the README's --ulimit options, which is what makes them start where podman lacks
# CAP_SYS_RESOURCE. With VANTOR_PODMAN_ROOT set, images and containers live in a store of
# their own under it.
_vantor_podman_dir="${BUILD_DIR:-build}/podman"
mkdir -p "$_vantor_podman_dir"
cat > "$_vantor_podman_dir/containers.conf" <<'CONF'
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"

[network]
network_backend = "cni"
CONF
export CONTAINERS_CONF="$(cd "$_vantor_podman_dir" && pwd)/containers.conf"

podman() {
  if [[ -n "${VANTOR_PODMAN_ROOT:-}" ]]; then
    command podman --root "$VANTOR_PODMAN_ROOT/storage" --runroot "$VANTOR_PODMAN_ROOT/run" "$@"
  else
    command podman "$@"
  fi
}
