// A hard lockup on demand: loading this module stops the CPU that loads it
// with interrupts off, for good. Built only for the system test's emulated
// machine; nothing on it returns.
#include <linux/init.h>
#include <linux/irqflags.h>
#include <linux/module.h>
#include <asm/processor.h>

static int __init lockup_init(void)
{
	local_irq_disable();
	for (;;)
		cpu_relax();
	return 0;
}
module_init(lockup_init);

MODULE_DESCRIPTION("Spins with interrupts off when loaded (system test only)");
MODULE_LICENSE("GPL");
