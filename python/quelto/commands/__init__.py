"""The sub-commands of quelto, one module each: a new sub-command is a module and an entry in COMMANDS."""

from quelto.commands.export import export
from quelto.commands.info import info
from quelto.commands.picture import picture
from quelto.commands.record import record
from quelto.commands.view import view

COMMANDS = (info, export, picture, record, view)
