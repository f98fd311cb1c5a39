"""The quelto command and its Python helpers: summaries, point-cloud export and pictures of recordings, and
recording from a live sensor.

Built on the compiled module quelto_api; `quelto.plot.frame(frame)` draws the same picture as
`quelto picture` for a frame in a notebook.
"""
