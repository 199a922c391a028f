# shellcheck shell=sh disable=SC2154 # out, state, watchdog and walk_boot are deployment.sh's
# A board that runs the package of the layout before /usr/lib (0.1.0, its
# units under /lib and wanted by multi-user.target), enabled and feeding,
# upgraded in place: the files are all there, the enablement is kept, the
# supervisor feeds on untouched, and after a reboot it is armed again.
case $walk_boot in
1)
    dpkg -i /velnor-test/velnor-earlier.deb > "$out/earlier.install" 2>&1
    echo $? > "$out/earlier.status"
    dpkg-query -W -f='${Version}\n' velnor > "$out/earlier.version"
    systemctl enable --now velnor_ini.service > "$out/earlier.enable" 2>&1
    wait_for_log_lines 2
    { supervisor_state; supervisor_pid; ls /etc/systemd/system/*.wants; } > "$out/earlier.running" 2>&1
    before=$(log_lines)
    mark upgrading
    dpkg -i /velnor-test/velnor.deb > "$out/layout-upgrade.log" 2>&1
    echo $? > "$out/layout-upgrade.status"
    dpkg-query -W -f='${Version}\n' velnor > "$out/layout-upgrade.version"
    for file in /usr/lib/systemd/system/velnor_ini.service /usr/lib/systemd/system/velnor_ini-watchdog-check.service \
        /usr/lib/systemd/system/velnor.service /usr/lib/udev/rules.d/60-velnor.rules; do
        if [ -f "$file" ] && dpkg -S "$file" > /dev/null 2>&1; then echo "$file"; fi
    done > "$out/layout-upgrade.files"
    ls /etc/systemd/system/*.wants > "$out/layout-upgrade.links" 2>&1
    systemctl show -p FragmentPath --value velnor_ini.service > "$out/layout-upgrade.fragment"
    sleep 21
    { supervisor_state; supervisor_pid; echo "$before $(log_lines)"; } > "$out/layout-upgrade.running" 2>&1
    mark upgraded
    log_lines > "$state/lines-before-boot"
    reboot_kept
    ;;
2)
    after_boot layout-upgrade-reboot
    ;;
esac
