# shellcheck shell=sh
# Sourced by the scripts that start a keyring on a session bus of its own.
#
# private_bus_config FILE RUN_DIR SERVICE_DIR: writes to FILE a session
# bus's configuration that listens in RUN_DIR, may start only the services
# described in SERVICE_DIR (none of the system's own), and lets every
# client own any name and talk to any other, as a desktop's session bus
# does. Start the bus with dbus-run-session --config-file=FILE.
private_bus_config() {
  cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$2</listen>
  <servicedir>$3</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}
