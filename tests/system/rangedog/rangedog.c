// A watchdog whose range is a module parameter, for the emulated machines of
// the system and deployment tests: many SoC drivers declare a maximum below a
// minute (sunxi 16 s, meson8b 8 s), and some count a short hardware timeout
// that the watchdog core stretches with pings of its own (max_hw_heartbeat_ms,
// as bcm2835's does since its fix). A small stand-in for such hardware in
// front of the real watchdog core: the core's range checks and its refusals
// are the kernel's own. At expiry it resets the machine, as softdog does.
// Built only for the tests.
#include <linux/hrtimer.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/reboot.h>
#include <linux/watchdog.h>

static unsigned int max_timeout = 16;
module_param(max_timeout, uint, 0444);
MODULE_PARM_DESC(max_timeout, "The longest timeout the hardware counts, in seconds (default 16)");

static unsigned int timeout = 16;
module_param(timeout, uint, 0444);
MODULE_PARM_DESC(timeout, "The timeout it holds before any is set, in seconds (default 16)");

static bool extended;
module_param(extended, bool, 0444);
MODULE_PARM_DESC(extended, "Let the watchdog core stretch the hardware's timeout (default no)");

// Some drivers count a fixed timeout and cannot set another (TI K3's rti_wdt,
// Xilinx's AXI timebase watchdog): without WDIOF_SETTIMEOUT the core refuses
// every WDIOC_SETTIMEOUT with EOPNOTSUPP.
static bool settimeout = true;
module_param(settimeout, bool, 0444);
MODULE_PARM_DESC(settimeout, "Let the timeout be set (default yes)");

static bool nowayout = WATCHDOG_NOWAYOUT;
module_param(nowayout, bool, 0444);
MODULE_PARM_DESC(nowayout, "A release never stops the watchdog");

// Some drivers' own ioctl handler answers WDIOC_SETTIMEOUT before the core
// does, and with another "not supported" errno than the core's EOPNOTSUPP
// (ENOTTY, 25, from a handler that does not know the request).
static int settimeout_errno;
module_param(settimeout_errno, int, 0444);
MODULE_PARM_DESC(settimeout_errno, "Answer WDIOC_SETTIMEOUT with this errno from the driver's own handler (default 0: the core answers)");

// A driver that takes no keep-alive request: the core refuses WDIOC_KEEPALIVE
// with EOPNOTSUPP where WDIOF_KEEPALIVEPING is not among the options.
static bool keepaliveping = true;
module_param(keepaliveping, bool, 0444);
MODULE_PARM_DESC(keepaliveping, "Take keep-alive requests (default yes)");

// A watchdog that runs from power-on, as a SoC's whose firmware started it
// (U-Boot's wdt start, or one that runs from reset): it counts from the
// module's load, and the core, told so (WDOG_HW_RUNNING), feeds it until a
// process opens the device, or until watchdog.open_timeout= has passed.
static bool running;
module_param(running, bool, 0444);
MODULE_PARM_DESC(running, "The watchdog runs from the module's load, as one the firmware started (default no)");

// What the tests read back: how often the watchdog was stopped, and when it
// was first fed (started or pinged, by the core or for a process), in
// milliseconds of the monotonic clock (0: never).
static unsigned int stops;
module_param(stops, uint, 0444);
MODULE_PARM_DESC(stops, "How often the watchdog has been stopped (read only)");
static unsigned long first_feed_ms;
module_param(first_feed_ms, ulong, 0444);
MODULE_PARM_DESC(first_feed_ms, "When the watchdog was first fed, in ms of the monotonic clock (read only)");

static struct hrtimer expiry;

// Not traced: cold as it is, the compiler puts it in .text.unlikely, and
// Debian's 6.12 kernel crashed setting up ftrace's entry there for a module
// built by another compiler than its own.
static notrace enum hrtimer_restart rangedog_fire(struct hrtimer *timer)
{
	pr_crit("rangedog: expired, resetting the machine\n");
	emergency_restart();
	return HRTIMER_NORESTART;
}

// The hardware counts the timeout, or, stretched by the core, its own maximum at most.
static int rangedog_ping(struct watchdog_device *wdd)
{
	unsigned int seconds = extended ? min(wdd->timeout, max_timeout) : wdd->timeout;

	if (!first_feed_ms)
		first_feed_ms = max(ktime_to_ms(ktime_get()), 1LL);
	hrtimer_start(&expiry, ktime_set(seconds, 0), HRTIMER_MODE_REL);
	return 0;
}

// Each stop said on the console (an error is shown there), so that a walk
// can tell that nothing stopped a watchdog it could not read afterwards.
static int rangedog_stop(struct watchdog_device *wdd)
{
	hrtimer_cancel(&expiry);
	stops++;
	pr_err("rangedog: stopped\n");
	return 0;
}

static long rangedog_ioctl(struct watchdog_device *wdd, unsigned int cmd, unsigned long arg)
{
	if (cmd == WDIOC_SETTIMEOUT && settimeout_errno > 0)
		return -settimeout_errno;
	return -ENOIOCTLCMD;
}

static struct watchdog_info rangedog_info = {
	.identity = "Range test watchdog",
	.options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING | WDIOF_MAGICCLOSE,
};

static const struct watchdog_ops rangedog_ops = {
	.owner = THIS_MODULE,
	.start = rangedog_ping,
	.stop = rangedog_stop,
	.ping = rangedog_ping,
	.ioctl = rangedog_ioctl,
};

static struct watchdog_device rangedog_device = {
	.info = &rangedog_info,
	.ops = &rangedog_ops,
	.min_timeout = 1,
};

static int __init rangedog_init(void)
{
	int ret;

	hrtimer_init(&expiry, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	expiry.function = rangedog_fire;
	if (extended)
		rangedog_device.max_hw_heartbeat_ms = max_timeout * 1000;
	else
		rangedog_device.max_timeout = max_timeout;
	rangedog_device.timeout = timeout;
	if (!settimeout)
		rangedog_info.options &= ~WDIOF_SETTIMEOUT;
	if (!keepaliveping)
		rangedog_info.options &= ~WDIOF_KEEPALIVEPING;
	watchdog_set_nowayout(&rangedog_device, nowayout);
	watchdog_stop_on_reboot(&rangedog_device);
	if (running) {
		hrtimer_start(&expiry, ktime_set(timeout, 0), HRTIMER_MODE_REL);
		set_bit(WDOG_HW_RUNNING, &rangedog_device.status);
	}
	ret = watchdog_register_device(&rangedog_device);
	if (ret == 0)
		pr_info("rangedog: registered%s\n", running ? ", running" : "");
	return ret;
}

static void __exit rangedog_exit(void)
{
	watchdog_unregister_device(&rangedog_device);
	hrtimer_cancel(&expiry);
}

module_init(rangedog_init);
module_exit(rangedog_exit);

MODULE_DESCRIPTION("A watchdog whose range is a module parameter (tests only)");
MODULE_LICENSE("GPL");
