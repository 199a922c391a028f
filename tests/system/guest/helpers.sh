# shellcheck shell=sh
# The machine's side of what the host's Boot reads, sourced by a script that
# sets SERIAL (the serial console), HEARTBEAT_LOG and LOG_WAIT_TRIES first:
# "@@mark NAME" on the serial console, result files on the second virtio
# console, and waits on the supervisor's heartbeat log (in tenths of a second,
# LOG_WAIT_TRIES at most).
mark() { echo "@@mark $1" > "$SERIAL"; }
log_lines() { if [ -f "$HEARTBEAT_LOG" ]; then wc -l < "$HEARTBEAT_LOG"; else echo 0; fi; }
# Where the machine has perl (a Debian board), one process that looks at the
# log every tenth of a second: a loop of the shell's forks two a look, which
# under full emulation costs the host more than half a CPU for as long as it
# waits. busybox's initramfs has no perl, and a boot there is short.
wait_for_log_lines() {
    if command -v perl >/dev/null; then
        perl -e 'my ($log, $wanted, $tries) = @ARGV;
            for (1 .. $tries) {
                if (open(my $file, "<", $log)) { my $lines = 0; $lines++ while <$file>; exit 0 if $lines >= $wanted; }
                select(undef, undef, undef, 0.1);
            }' "$HEARTBEAT_LOG" "$1" "$LOG_WAIT_TRIES"
        return 0
    fi
    tries=0
    while [ "$(log_lines)" -lt "$1" ] && [ $tries -lt "$LOG_WAIT_TRIES" ]; do sleep 0.1; tries=$((tries + 1)); done
}
# send_results DIRECTORY NAME...
send_results() {
    directory=$1
    shift
    for name in "$@"; do
        printf '@@file %s %s\n' "$name" "$(wc -c < "$directory/$name")" > /dev/hvc1
        cat "$directory/$name" > /dev/hvc1
    done
    printf '@@end\n' > /dev/hvc1
}
# send_directory DIRECTORY: every file in it.
send_directory() {
    for path in "$1"/*; do
        set -- "$@" "${path##*/}"
    done
    send_results "$@"
}
