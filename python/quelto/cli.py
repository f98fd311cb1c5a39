"""The quelto command: sub-commands over recordings, with one-line errors and meaningful exit statuses.

Exit statuses: 0 done, 1 a problem with an input or output file (or, for record, the sensor), 2 a command
line that does not parse, 130 interrupted (Ctrl-C or SIGTERM; whatever was being written is removed). A
recording that Ctrl-C ends once frames flow is complete, and record exits with 0.
"""

import signal
import sys

import click

from quelto.commands import COMMANDS
from quelto.errors import show

INTERRUPTED = 130


@click.group(context_settings={"help_option_names": ["-h", "--help"]})
def quelto():
    """Looks at, converts and draws Stelor lidar recordings (.qlto files), records them from a sensor, and shows
    them, or a sensor live, in a web browser."""


for command in COMMANDS:
    quelto.add_command(command)


def run(arguments):
    """Runs the command line `quelto ARGUMENTS...` and returns its exit status."""
    try:
        return quelto.main(arguments, prog_name="quelto", standalone_mode=False) or 0
    except click.ClickException as error:
        show(error)
        return error.exit_code
    except click.Abort:  # click's form of KeyboardInterrupt
        click.echo("quelto: interrupted", err=True)
        return INTERRUPTED


def main():
    signal.signal(signal.SIGTERM, _interrupt)  # ends the work the way Ctrl-C does
    sys.exit(run(sys.argv[1:]))


def _interrupt(signal_number, frame):
    raise KeyboardInterrupt
