"""User errors: one line on standard error and a non-zero exit, never a traceback."""

import click


class UserError(click.ClickException):
    """A problem with the command's input or output that the user can fix (exit status 1)."""

    def __init__(self, message):
        super().__init__(message)
        self.ctx = click.get_current_context(silent=True)  # names the command in the message


def show(error):
    """Prints a click error (a UserError or a usage error) as one line: the command, then the message."""
    context = getattr(error, "ctx", None)
    command = context.command_path if context is not None else "quelto"
    click.echo(f"{command}: {error.format_message()}", err=True)


def one_line(message):
    """A library text on one line: its first line and the commands indented below it.

    A legacy recording's refusal, for one, spans several lines: the first says what is wrong and an
    indented line holds the migration command; the explanation after it is left out.
    """
    lines = message.splitlines() or [""]
    commands = [line.strip() for line in lines[1:] if line.startswith((" ", "\t")) and line.strip()]
    return " ".join([lines[0].rstrip()] + commands)


def os_error_text(error):
    """The one-line text of an OSError from the library, naming the file when the library's text does not."""
    text = one_line(str(error.strerror or error))
    if error.filename is not None and str(error.filename) not in text:
        return f'"{error.filename}": {text}'
    return text
