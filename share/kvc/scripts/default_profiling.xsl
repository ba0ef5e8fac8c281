<?xml version="1.0" encoding="UTF-8"?>
<!-- Turns the profiling report of a timed run (<prefix>_prof.xml) into an
     HTML page: the run phases, the model functions and the profiled equation
     blocks with their calls, total and maximum times, each with the
     thumbnail of its time per step linked to the full SVG plot. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

  <xsl:key name="equation" match="/simulation/equations/equation" use="@id"/>
  <xsl:key name="variable" match="/simulation/variables/variable" use="@id"/>

  <xsl:variable name="info" select="/simulation/modelinfo"/>
  <xsl:variable name="prefix" select="$info/prefix"/>
  <xsl:variable name="total" select="number($info/totalTime)"/>
  <!-- A run whose method records no profile per step has no data file
       layout in its report, and its script draws nothing. -->
  <xsl:variable name="plots" select="boolean(/simulation/profilingdataheader)"/>

  <!-- Thumbnail of series $id linked to its SVG plot; nothing without plots. -->
  <xsl:template name="plot">
    <xsl:param name="id"/>
    <xsl:param name="title"/>
    <xsl:if test="$plots">
      <a href="{$prefix}_prof.{$id}.svg">
        <img src="{$prefix}_prof.{$id}.thumb.png" width="32" height="32" alt="plot" title="{$title}"/>
      </a>
    </xsl:if>
  </xsl:template>

  <!-- A time in seconds and its share of the total run time. -->
  <xsl:template name="time">
    <xsl:param name="seconds"/>
    <td class="num"><xsl:value-of select="format-number($seconds, '0.000000###')"/></td>
    <td class="num">
      <xsl:if test="$total &gt; 0">
        <xsl:value-of select="format-number(100 * $seconds div $total, '0.0')"/> %</xsl:if>
    </td>
  </xsl:template>

  <xsl:template name="phase">
    <xsl:param name="name"/>
    <xsl:param name="seconds"/>
    <tr>
      <td/>
      <td><xsl:value-of select="$name"/></td>
      <td/>
      <xsl:call-template name="time"><xsl:with-param name="seconds" select="$seconds"/></xsl:call-template>
      <td/>
    </tr>
  </xsl:template>

  <xsl:template match="/">
    <html>
      <head>
        <title>Profiling information for <xsl:value-of select="$info/name"/></title>
        <style>
          body { font-family: sans-serif; margin: 1.5em; }
          table { border-collapse: collapse; margin-bottom: 1.5em; }
          th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; vertical-align: middle; }
          th { background: #e8e8e8; }
          td.num { text-align: right; font-family: monospace; }
          td.src { font-family: monospace; font-size: 90%; }
        </style>
      </head>
      <body>
        <h1>Profiling information for <xsl:value-of select="$info/name"/></h1>
        <table>
          <tr><th>File prefix</th><td><xsl:value-of select="$prefix"/></td></tr>
          <tr><th>Simulated on</th><td><xsl:value-of select="$info/date"/></td></tr>
          <tr><th>Integration method</th><td><xsl:value-of select="$info/method"/></td></tr>
          <tr><th>Steps</th><td><xsl:value-of select="$info/numStep"/></td></tr>
          <tr><th>Report</th><td><a href="{$prefix}_prof.xml"><xsl:value-of select="$prefix"/>_prof.xml</a></td></tr>
          <tr><th>Profiling data</th><td>
            <xsl:choose>
              <xsl:when test="$plots"><xsl:value-of select="/simulation/profilingdataheader/filename"/></xsl:when>
              <xsl:otherwise>none: the method records no profile per step, so there are no plots</xsl:otherwise>
            </xsl:choose>
          </td></tr>
        </table>

        <h2>Run phases</h2>
        <table>
          <tr><th>Plot</th><th>Phase</th><th>Calls</th><th>Time (s)</th><th>Share</th><th>Longest step (s)</th></tr>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Before the initialisation</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/preinitTime)"/>
          </xsl:call-template>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Initialisation</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/initTime)"/>
          </xsl:call-template>
          <tr>
            <td><xsl:call-template name="plot">
              <xsl:with-param name="id">999</xsl:with-param>
              <xsl:with-param name="title">time of each solver step</xsl:with-param>
            </xsl:call-template></td>
            <td>Solver steps</td>
            <td class="num"><xsl:value-of select="$info/numStep"/></td>
            <xsl:call-template name="time"><xsl:with-param name="seconds" select="number($info/totalStepsTime)"/></xsl:call-template>
            <td class="num"><xsl:value-of select="$info/maxTime"/></td>
          </tr>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Events</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/eventTime)"/>
          </xsl:call-template>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Result output</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/outputTime)"/>
          </xsl:call-template>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Linearisation</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/linearizeTime)"/>
          </xsl:call-template>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Measurement overhead</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/overheadTime)"/>
          </xsl:call-template>
          <xsl:call-template name="phase">
            <xsl:with-param name="name">Total</xsl:with-param>
            <xsl:with-param name="seconds" select="number($info/totalTime)"/>
          </xsl:call-template>
        </table>

        <h2>Functions</h2>
        <xsl:choose>
          <xsl:when test="/simulation/functions/function">
            <table>
              <tr><th>Plot</th><th>Function</th><th>Calls</th><th>Time (s)</th><th>Share</th><th>Longest step (s)</th><th>Source</th></tr>
              <xsl:for-each select="/simulation/functions/function">
                <tr>
                  <td><xsl:call-template name="plot">
                    <xsl:with-param name="id" select="@id"/>
                    <xsl:with-param name="title" select="name"/>
                  </xsl:call-template></td>
                  <td><xsl:value-of select="name"/></td>
                  <td class="num"><xsl:value-of select="ncall"/></td>
                  <xsl:call-template name="time"><xsl:with-param name="seconds" select="number(time)"/></xsl:call-template>
                  <td class="num"><xsl:value-of select="maxTime"/></td>
                  <td class="src"><xsl:apply-templates select="info"/></td>
                </tr>
              </xsl:for-each>
            </table>
          </xsl:when>
          <xsl:otherwise><p>The model has no functions.</p></xsl:otherwise>
        </xsl:choose>

        <h2>Profile blocks</h2>
        <xsl:choose>
          <xsl:when test="/simulation/profileblocks/profileblock">
            <table>
              <tr><th>Plot</th><th>Equation</th><th>Assigns</th><th>Calls</th><th>Time (s)</th><th>Share</th><th>Longest step (s)</th></tr>
              <xsl:for-each select="/simulation/profileblocks/profileblock">
                <xsl:variable name="equation" select="key('equation', ref/@refid)"/>
                <tr>
                  <td><xsl:call-template name="plot">
                    <xsl:with-param name="id" select="ref/@refid"/>
                    <xsl:with-param name="title" select="$equation/@name"/>
                  </xsl:call-template></td>
                  <td><xsl:value-of select="$equation/@name"/></td>
                  <td>
                    <xsl:for-each select="$equation/refs/ref">
                      <xsl:if test="position() &gt; 1">, </xsl:if>
                      <xsl:value-of select="key('variable', @refid)/@name"/>
                    </xsl:for-each>
                  </td>
                  <td class="num"><xsl:value-of select="ncall"/></td>
                  <xsl:call-template name="time"><xsl:with-param name="seconds" select="number(time)"/></xsl:call-template>
                  <td class="num"><xsl:value-of select="maxTime"/></td>
                </tr>
              </xsl:for-each>
            </table>
          </xsl:when>
          <xsl:otherwise><p>The model has no profile blocks.</p></xsl:otherwise>
        </xsl:choose>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="info">
    <xsl:value-of select="@filename"/>:<xsl:value-of select="@startline"/>.<xsl:value-of select="@startcol"/>-<xsl:value-of select="@endline"/>.<xsl:value-of select="@endcol"/>
  </xsl:template>
</xsl:stylesheet>
