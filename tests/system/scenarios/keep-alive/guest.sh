#!/bin/busybox sh
# shellcheck shell=sh
# A driver that takes no keep-alive request (no WDIOF_KEEPALIVEPING): the
# unit's check refuses to start the supervisor wherever the options are
# shown (the class's options attribute, or the driver's support record where
# the kernel shows nothing), since its first keep-alive would fail and the
# board reset at every start; the supervisor itself, started all the same,
# ends at that keep-alive.
# shellcheck source=../../guest/board.sh
. /guest/board.sh
printf '#!/bin/sh\n' > /results/nothing && chmod +x /results/nothing

cat $WATCHDOG/options > /results/options 2> /dev/null
/velnor/velnor-service prepare '' '' > /dev/null 2> /results/prepare.err
echo $? > /results/prepare.status
supervise 16 1
wait $supervisor
echo $? > /results/supervisor.status
send_results /results options prepare.err prepare.status supervisor.err supervisor.status
sleep 600
