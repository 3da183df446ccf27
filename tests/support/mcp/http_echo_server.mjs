// An MCP server over Streamable HTTP on 127.0.0.1, built on the MCP SDK: stateless, answering
// with JSON bodies, with one tool "echo" {message} that answers the text "Echo: <message>".
// Usage: node http_echo_server.mjs <port>   (0 picks a free port)
// Prints "PORT <n>" once listening; serves until killed.
import http from "node:http";

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const port = Number.parseInt(process.argv[2] ?? "0", 10);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error("usage: node http_echo_server.mjs <port>");
    process.exit(2);
}

function echoServer() {
    const server = new Server({ name: "harbrek-test-echo", version: "1.0.0" }, { capabilities: { tools: {} } });
    server.setRequestHandler(ListToolsRequestSchema, async () => ({
        tools: [
            {
                name: "echo",
                description: "Echoes the message back",
                inputSchema: {
                    type: "object",
                    properties: { message: { type: "string", description: "The text to echo" } },
                    required: ["message"],
                },
            },
        ],
    }));
    server.setRequestHandler(CallToolRequestSchema, async (request) => {
        if (request.params.name !== "echo")
            return { content: [{ type: "text", text: `Unknown tool: ${request.params.name}` }], isError: true };
        const message = String(request.params.arguments?.message ?? "");
        return { content: [{ type: "text", text: `Echo: ${message}` }] };
    });
    return server;
}

// Stateless: every POST gets a server and transport of its own, closed with its response.
const listener = http.createServer(async (req, res) => {
    const server = echoServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on("close", () => {
        transport.close();
        server.close();
    });
    try {
        await server.connect(transport);
        await transport.handleRequest(req, res);
    } catch (error) {
        console.error(error);
        if (!res.headersSent) {
            res.writeHead(500, { "content-type": "application/json" });
            res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32603, message: "Internal server error" }, id: null }));
        }
    }
});

listener.listen(port, "127.0.0.1", () => {
    console.log(`PORT ${listener.address().port}`);
});
