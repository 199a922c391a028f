// A hard lockup on demand, for the emulated machines of the system and
// deployment tests only. Loaded, it stops the CPU that loads it with
// interrupts off, for good. Loaded with at_power_off=1 it stops instead at the
// system's power-off, before the firmware is asked to cut the power, as on a
// board that cannot cut its own: the machine sits there, its watchdog
// counting, and nothing returns.
#include <linux/init.h>
#include <linux/irqflags.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/reboot.h>
#include <linux/version.h>
#include <asm/processor.h>

static bool at_power_off;
module_param(at_power_off, bool, 0444);
MODULE_PARM_DESC(at_power_off, "Stop at the power-off instead of at the load");

// Not traced, as rangedog's cold function: Debian's 6.12 kernel crashes setting
// up ftrace's entry for one in a module built by another compiler than its own.
static notrace void __noreturn stop_here(void)
{
	local_irq_disable();
	for (;;)
		cpu_relax();
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 19, 0)
static notrace int power_off_stops(struct sys_off_data *data)
{
	stop_here();
}

static struct sys_off_handler *handler;
#endif

static int __init lockup_init(void)
{
	if (!at_power_off)
		stop_here();
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 19, 0)
	// Ahead of the firmware's own handler (PSCI's).
	handler = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_FIRMWARE + 1, power_off_stops, NULL);
	return PTR_ERR_OR_ZERO(handler);
#else
	return -EOPNOTSUPP;
#endif
}
module_init(lockup_init);

MODULE_DESCRIPTION("Spins with interrupts off when loaded, or at the power-off (tests only)");
MODULE_LICENSE("GPL");
